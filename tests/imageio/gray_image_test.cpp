// Reading image files: the colour, depth, alpha and geometry rules against
// hand-worked values, the formats, and the failures.
#include "imageio/gray_image.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "image_support.hpp"
#include "histseg/histseg.hpp"

namespace histseg::imageio {
namespace {

using testing::failureOf;
using testing::kNoLimit;
using testing::makeImage;
using testing::pixelsOf;
using testing::TempDir;
using vips::VImage;

Image gridOfFile(const std::string& path, Fit fit = Fit::Squash) {
  ImageHeader header;
  const VImage image = openImage(path, kNoLimit, header);
  return analysisGrid(grayOf(image), fit);
}

TEST(GrayImage, LumaOfEveryColour) {
  // All 2^24 colours, one per pixel, against floor((299 R + 587 G + 114 B + 500) / 1000).
  const VImage colours = makeImage<std::uint8_t>(4096, 4096, 3, [](int x, int y, int band) {
    const int i = y * 4096 + x;
    return band == 0 ? i >> 16 : band == 1 ? (i >> 8) & 255 : i & 255;
  });
  const std::vector<int> gray = pixelsOf(grayOf(colours));
  ASSERT_EQ(gray.size(), std::size_t{1} << 24);
  int wrong = 0;
  for (int i = 0; i < (1 << 24); ++i) {
    const int r = i >> 16, g = (i >> 8) & 255, b = i & 255;
    if (gray[i] != (299 * r + 587 * g + 114 * b + 500) / 1000) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GrayImage, HandWorkedColoursFromFiles) {
  // (R, G, B) -> 299 R + 587 G + 114 B, in thousandths, rounded half up:
  //   (200, 100, 50): 59 800 + 58 700 + 5 700 = 124 200 -> 124.2 -> 124
  //   (0, 0, 250):    28 500 -> 28.5 -> 29 (a halfway case: round-half-even gives 28)
  //   (255, 255, 255): 255 000 -> 255
  //   (2, 0, 0): 598 -> 0.598 -> 1;  (1, 0, 0): 299 -> 0
  //   (0, 255, 0): 149 685 -> 149.685 -> 150
  struct Case {
    int r, g, b, gray;
  };
  const std::vector<Case> cases = {{200, 100, 50, 124}, {0, 0, 250, 29}, {255, 255, 255, 255},
                                   {2, 0, 0, 1},        {1, 0, 0, 0},    {0, 255, 0, 150}};
  TempDir dir;
  const auto value = [&](int x, int y, int band) {
    if (y != 0 || x >= static_cast<int>(cases.size())) return 0;
    const Case& c = cases[x];
    return band == 0 ? c.r : band == 1 ? c.g : c.b;
  };
  // 8-bit RGB; RGBA with the alpha at 0 (ignored, not flattened); 16-bit RGB whose
  // low bytes must not count (v >> 8).
  makeImage<std::uint8_t>(170, 170, 3, value).pngsave(dir.file("rgb.png").c_str());
  makeImage<std::uint8_t>(170, 170, 4, [&](int x, int y, int band) {
    return band == 3 ? 0 : value(x, y, band);
  }).pngsave(dir.file("rgba.png").c_str());
  makeImage<std::uint16_t>(170, 170, 3, [&](int x, int y, int band) {
    return value(x, y, band) * 256 + 255;
  }).pngsave(dir.file("rgb16.png").c_str());
  for (const char* name : {"rgb.png", "rgba.png", "rgb16.png"}) {
    const Image grid = gridOfFile(dir.file(name));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(grid[0][i], cases[i].gray) << name << " pixel " << i;
    }
    EXPECT_EQ(grid[1][0], 0) << name;
  }
}

TEST(GrayImage, SixteenBitsKeepTheHighByte) {
  // v >> 8, not v * 255 / 65535 rounded: 65 280 -> 255 (rounding: 254), 511 -> 1
  // (rounding: 2), 32 768 -> 128, 256 -> 1, 255 -> 0, 65 535 -> 255.
  const std::vector<std::pair<int, int>> cases = {
      {65535, 255}, {65280, 255}, {32768, 128}, {511, 1}, {256, 1}, {255, 0}, {0, 0}};
  TempDir dir;
  const auto value = [&](int x, int y, int) {
    return y == 0 && x < static_cast<int>(cases.size()) ? cases[x].first : 1000;
  };
  makeImage<std::uint16_t>(170, 170, 1, value).tiffsave(dir.file("gray16.tif").c_str());
  // Gray and alpha, 16-bit: the alpha band is dropped whatever it holds.
  makeImage<std::uint16_t>(170, 170, 2, [&](int x, int y, int band) {
    return band == 1 ? 0 : value(x, y, band);
  }).pngsave(dir.file("gray16a.png").c_str());
  for (const char* name : {"gray16.tif", "gray16a.png"}) {
    ImageHeader header;
    openImage(dir.file(name), kNoLimit, header);
    EXPECT_EQ(header.bits, 16) << name;
    const Image grid = gridOfFile(dir.file(name));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(grid[0][i], cases[i].second) << name << " value " << cases[i].first;
    }
    EXPECT_EQ(grid[1][0], 1000 >> 8) << name;
  }
}

TEST(GrayImage, EveryFormatGivesTheSamePixels) {
  const auto value = [](int x, int y, int) { return (x * 3 + y * 5) % 256; };
  const VImage gray = makeImage<std::uint8_t>(170, 170, 1, value);
  const VImage rgb = makeImage<std::uint8_t>(170, 170, 3, value);  // R = G = B: luma = value
  TempDir dir;
  gray.pngsave(dir.file("a.png").c_str());
  gray.tiffsave(dir.file("a.tif").c_str());
  gray.webpsave(dir.file("a.webp").c_str(), VImage::option()->set("lossless", true));
  gray.write_to_file(dir.file("a.pgm").c_str());
  rgb.write_to_file(dir.file("a.ppm").c_str());
  struct Case {
    const char* name;
    const char* format;
  };
  for (const Case& c : {Case{"a.png", "png"}, Case{"a.tif", "tiff"}, Case{"a.webp", "webp"},
                        Case{"a.pgm", "ppm"}, Case{"a.ppm", "ppm"}}) {
    ImageHeader header;
    openImage(dir.file(c.name), kNoLimit, header);
    EXPECT_EQ(header.format, c.format);
    EXPECT_EQ(header.width, 170);
    const Image grid = gridOfFile(dir.file(c.name));
    int wrong = 0;
    for (int y = 0; y < 170; ++y) {
      for (int x = 0; x < 170; ++x) wrong += grid[y][x] != value(x, y, 0);
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
  // JPEG is lossy: a smooth gradient comes back within a few levels.
  const VImage smooth = makeImage<std::uint8_t>(170, 170, 1, [](int x, int, int) { return x; });
  smooth.jpegsave(dir.file("a.jpg").c_str(), VImage::option()->set("Q", 100));
  const Image jpeg = gridOfFile(dir.file("a.jpg"));
  for (int x = 0; x < 170; x += 13) EXPECT_NEAR(jpeg[85][x], x, 3) << x;
}

TEST(GrayImage, CropTakesTheCentredSquare) {
  struct Case {
    int width, height, left, top, side;
  };
  for (const Case& c : {Case{400, 170, 115, 0, 170}, Case{171, 170, 0, 0, 170},
                        Case{170, 173, 0, 1, 170}, Case{5, 5, 0, 0, 5}, Case{3, 10, 0, 3, 3}}) {
    const Square s = centredSquare(c.width, c.height);
    EXPECT_EQ(s.left, c.left) << c.width << "x" << c.height;
    EXPECT_EQ(s.top, c.top) << c.width << "x" << c.height;
    EXPECT_EQ(s.side, c.side) << c.width << "x" << c.height;
  }
  // 400 x 170: columns 115..284 hold a pattern, the rest is white. Cropped, the
  // pattern comes out pixel for pixel; squashed, the white weighs in.
  const auto pattern = [](int x, int y) { return (x * 11 + y) % 200; };
  TempDir dir;
  makeImage<std::uint8_t>(400, 170, 1, [&](int x, int y, int) {
    return x >= 115 && x < 285 ? pattern(x - 115, y) : 255;
  }).pngsave(dir.file("wide.png").c_str());
  const Image cropped = gridOfFile(dir.file("wide.png"), Fit::Crop);
  int wrong = 0;
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 170; ++x) wrong += cropped[y][x] != pattern(x, y);
  }
  EXPECT_EQ(wrong, 0);
  const Image squashed = gridOfFile(dir.file("wide.png"), Fit::Squash);
  EXPECT_EQ(squashed[0][0], 255);
  EXPECT_EQ(squashed[0][169], 255);
}

TEST(GrayImage, ResamplesFilesByAreaAverage) {
  // 340 x 255 from a file: columns alternate 0 / 255, two to a cell (128); every
  // column is constant from top to bottom, so the 1.5 rows a cell covers keep it.
  TempDir dir;
  makeImage<std::uint8_t>(340, 255, 1, [](int x, int, int) { return x % 2 ? 255 : 0; })
      .pngsave(dir.file("big.png").c_str());
  const Image grid = gridOfFile(dir.file("big.png"));
  EXPECT_EQ(grid[0][0], 128);
  EXPECT_EQ(grid[100][77], 128);
}

TEST(GrayImage, FailuresSayWhatIsWrong) {
  TempDir dir;
  const VImage gray = makeImage<std::uint8_t>(300, 200, 1, [](int x, int y, int) { return x ^ y; });
  gray.pngsave(dir.file("good.png").c_str());
  gray.jpegsave(dir.file("good.jpg").c_str());
  gray.tiffsave(dir.file("good.tif").c_str());
  const std::string png = testing::readFile(dir.file("good.png"));
  const std::string jpg = testing::readFile(dir.file("good.jpg"));
  const std::string tif = testing::readFile(dir.file("good.tif"));
  testing::writeFile(dir.file("cut.png"), png.substr(0, png.size() / 2));
  testing::writeFile(dir.file("cut.jpg"), jpg.substr(0, jpg.size() / 2));
  // Its directory follows the pixels: cut, it is no TIFF to libvips, but its first
  // bytes say what it was.
  testing::writeFile(dir.file("cut.tif"), tif.substr(0, tif.size() / 2));
  testing::writeFile(dir.file("garbage.png"), "this is not an image\n");
  testing::writeFile(dir.file("empty.png"), "");
  std::filesystem::create_directory(dir.file("folder.png"));
  gray.cast(VIPS_FORMAT_FLOAT).tiffsave(dir.file("float.tif").c_str());
  makeImage<std::uint8_t>(20, 20, 4, [](int, int, int) { return 9; })
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
      .tiffsave(dir.file("cmyk.tif").c_str());

  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {
           Case{"missing.png", "cannot open: No such file or directory"},
           Case{"folder.png", "not a regular file"},
           Case{"garbage.png", "unsupported format"},
           Case{"empty.png", "empty file"},
           Case{"cut.png", "the pixels cannot be decoded: truncated or corrupt file"},
           Case{"cut.jpg", "the pixels cannot be decoded: truncated or corrupt file"},
           Case{"cut.tif", "corrupt tiff file: the header cannot be read"},
           Case{"float.tif", "unsupported sample format: 32-bit float"},
           Case{"cmyk.tif", "unsupported colour space: CMYK"},
       }) {
    const std::string message = failureOf([&] { gridOfFile(dir.file(c.name)); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST(GrayImage, TallThinImagesTakeTimeInProportionToTheirRows) {
  // Read from the file, not from memory, with either fit. The centred square of a
  // tall thin image lies half way down: asked for at once, libvips decoded every row
  // above it in one request, in time growing with the square of their number (ten
  // seconds for the 1 x 1 048 576 PNG, far longer for the PBM; both take a fraction
  // of a second read from the top).
  constexpr int kPbmRows = 1000000;
  constexpr int kPngRows = 1 << 20;
  const auto pbmValue = [](std::int64_t x, std::int64_t y) {
    return (x == 0 ? y % 3 == 0 : y % 7 == 0) ? 0 : 255;  // bit 1 is black
  };
  const auto pngValue = [](std::int64_t, std::int64_t y) {
    return static_cast<int>((y * 5 + y / 4099) % 256);
  };
  TempDir dir;
  std::string pbm = "P4\n2 " + std::to_string(kPbmRows) + "\n";
  for (int y = 0; y < kPbmRows; ++y) {
    pbm += static_cast<char>((pbmValue(0, y) == 0 ? 0x80 : 0) | (pbmValue(1, y) == 0 ? 0x40 : 0));
  }
  testing::writeFile(dir.file("tall.pbm"), pbm);
  makeImage<std::uint8_t>(1, kPngRows, 1, [&](int x, int y, int) {
    return pngValue(x, y);
  }).pngsave(dir.file("tall.png").c_str(), VImage::option()->set("compression", 1));

  struct Case {
    const char* name;
    int width, height;
    std::function<int(std::int64_t, std::int64_t)> value;
  };
  for (const Case& c :
       {Case{"tall.pbm", 2, kPbmRows, pbmValue}, Case{"tall.png", 1, kPngRows, pngValue}}) {
    for (const Fit fit : {Fit::Squash, Fit::Crop}) {
      const Square s = fit == Fit::Crop ? centredSquare(c.width, c.height) : Square{0, 0, 0};
      const int w = fit == Fit::Crop ? s.side : c.width;
      const int h = fit == Fit::Crop ? s.side : c.height;
      const auto start = std::chrono::steady_clock::now();
      const Image grid = gridOfFile(dir.file(c.name), fit);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const char* fitName = fit == Fit::Crop ? "crop" : "squash";
      EXPECT_LT(seconds, 5.0) << c.name << " " << fitName;
      const Image want = testing::referenceGrid(
          w, h, [&](std::int64_t x, std::int64_t y) { return c.value(x + s.left, y + s.top); });
      EXPECT_EQ(testing::gridDifferences(grid, want), std::vector<std::string>{})
          << c.name << " " << fitName;
    }
  }
}

TEST(GrayImage, GlibMessagesStayOffStandardError) {
  // What libvips and GLib would print is dropped: a warning of each domain, and one
  // GObject gives for a property set out of its range (as libvips' PNM loader did for
  // a height that is not a number).
  ::testing::internal::CaptureStderr();
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject"}) {
    g_log(domain, G_LOG_LEVEL_WARNING, "a warning of %s", domain);
    g_log(domain, G_LOG_LEVEL_MESSAGE, "a message of %s", domain);
  }
  VImage image = makeImage<std::uint8_t>(4, 4, 1, [](int, int, int) { return 0; });
  g_object_set(image.get_image(), "width", -1, nullptr);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(image.width(), 4);
}

TEST(GrayImage, PixelLimitIsCheckedOnTheHeaderAlone) {
  // A 2000 x 1000 PNG cut right after its header: nothing to decode. Above the limit
  // it fails on the size, so no pixel was touched; within it, only decoding fails.
  TempDir dir;
  makeImage<std::uint8_t>(2000, 1000, 1, [](int x, int, int) { return x % 256; })
      .pngsave(dir.file("big.png").c_str());
  testing::writeFile(dir.file("head.png"), testing::readFile(dir.file("big.png")).substr(0, 120));
  ImageHeader header;
  const std::string over = failureOf([&] { openImage(dir.file("head.png"), 1999999, header); });
  EXPECT_EQ(over, "2000 x 1000 = 2000000 pixels: more than --max-pixels 1999999");
  const std::string within = failureOf([&] {
    analysisGrid(grayOf(openImage(dir.file("head.png"), 2000000, header)), Fit::Squash);
  });
  EXPECT_EQ(within, "the pixels cannot be decoded: truncated or corrupt file: damaged or missing png data");
}

TEST(GrayImage, LevelledPngIsSixteenBitOnlyPastLevel255) {
  TempDir dir;
  // Grays 0, 10, 100, 200 in a 4 x 1 image.
  const std::vector<int> grays = {0, 10, 100, 200};
  const VImage gray = makeImage<std::uint8_t>(4, 1, 1, [&](int x, int, int) { return grays[x]; });
  LevelTable narrow{}, wide{};
  for (int g = 0; g < kLevels; ++g) {
    narrow[g] = g == 0 ? 0 : g < 50 ? 25 : 250;
    wide[g] = g == 0 ? 0 : g < 50 ? 25 : g < 150 ? 250 : 275;
  }
  writeLevelledPng(gray, narrow, dir.file("narrow.png"));
  writeLevelledPng(gray, wide, dir.file("wide.png"));
  const VImage n = VImage::new_from_file(dir.file("narrow.png").c_str());
  const VImage w = VImage::new_from_file(dir.file("wide.png").c_str());
  EXPECT_EQ(n.format(), VIPS_FORMAT_UCHAR);
  EXPECT_EQ(w.format(), VIPS_FORMAT_USHORT);
  EXPECT_EQ(n.bands(), 1);
  EXPECT_EQ(w.bands(), 1);
  EXPECT_EQ(pixelsOf(n), (std::vector<int>{0, 25, 250, 250}));
  EXPECT_EQ(pixelsOf(w), (std::vector<int>{0, 25, 250, 275}));

  // The levelled grid of a text input: the same rule, by the table, even when no
  // pixel holds a level past 255.
  Image grid{};
  grid[0][0] = 250;
  grid[0][1] = 25;
  testing::writeFile(dir.file("grid8.png"), levelledGridPng(grid, narrow));
  testing::writeFile(dir.file("grid16.png"), levelledGridPng(grid, wide));
  const VImage g8 = VImage::new_from_file(dir.file("grid8.png").c_str());
  const VImage g16 = VImage::new_from_file(dir.file("grid16.png").c_str());
  EXPECT_EQ(g8.format(), VIPS_FORMAT_UCHAR);
  EXPECT_EQ(g16.format(), VIPS_FORMAT_USHORT);
  for (const VImage& g : {g8, g16}) {
    const std::vector<int> values = pixelsOf(g);
    EXPECT_EQ(values[0], 250);
    EXPECT_EQ(values[1], 25);
    EXPECT_EQ(values[2], 0);
  }
}

}  // namespace
}  // namespace histseg::imageio
