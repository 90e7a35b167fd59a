// Pyramids and whole slides: the levels of a tiled TIFF and of a slide read through
// OpenSlide, their recorded pixel sizes, the pixel limit of what is held against what
// is streamed, and the levelled image written as a tiled pyramidal BigTIFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "image_support.hpp"
#include "imageio/image_load.hpp"

namespace histseg::imageio::testing {
namespace {

using vips::VImage;

// Constant over blocks of 8 x 8 pixels, so that a level halved by any rule (mean,
// nearest) holds pattern(2x, 2y) at (x, y).
int pattern(int x, int y) { return 1 + (x / 8 + 3 * (y / 8)) % 250; }

VImage drawn(int width, int height, int bands = 1) {
  return makeImage<std::uint8_t>(width, height, bands,
                                 [](int x, int y, int) { return pattern(x, y); });
}

// The counts of level `level` of the pattern drawn at width x height.
WideCounts patternCounts(int width, int height, int level) {
  WideCounts want{};
  const int step = 1 << level;
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) ++want[static_cast<std::size_t>(pattern(x, y))];
  }
  return want;
}

void savePyramid(const VImage& image, const std::string& path) {
  image.tiffsave(path.c_str(), VImage::option()
                                   ->set("tile", true)
                                   ->set("tile_width", 64)
                                   ->set("tile_height", 64)
                                   ->set("pyramid", true)
                                   ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                   ->set("region_shrink", VIPS_REGION_SHRINK_NEAREST));
}

GrayCounts countsOf(const std::string& path, int level, ImageHeader& header,
                    bool keepInMemory = true, std::uint64_t maxPixels = kNoLimit) {
  ImageLoad load = ImageLoad::open(path, maxPixels, keepInMemory, header, level);
  load.makeGray(SampleWindow{});
  return load.counts(Square{});
}

TEST(Pyramid, EachLevelOfATiledTiffIsReadAtItsSize) {
  TempDir dir;
  const std::string path = dir.file("pyramid.tif");
  savePyramid(drawn(512, 384), path);  // 512, 256, 128, 64 wide: four levels
  for (int level = 0; level < 4; ++level) {
    ImageHeader header;
    const GrayCounts got = countsOf(path, level, header);
    EXPECT_EQ(header.width, 512 >> level) << level;
    EXPECT_EQ(header.height, 384 >> level) << level;
    EXPECT_EQ(header.level, level);
    EXPECT_EQ(header.levels, 4);
    EXPECT_EQ(got.counts, patternCounts(512, 384, level)) << level;
  }
}

TEST(Pyramid, ALevelTheFileLacksIsRefusedByName) {
  TempDir dir;
  savePyramid(drawn(256, 256), dir.file("pyramid.tif"));  // 256, 128, 64
  drawn(64, 64).pngsave(dir.file("flat.png").c_str());
  drawn(64, 64).tiffsave(dir.file("flat.tif").c_str());
  drawn(64, 64, 3).jpegsave(dir.file("flat.jpg").c_str());
  const struct {
    const char* name;
    int level;
    const char* message;
  } cases[] = {
      {"pyramid.tif", 3, "no level 3: the tiff file holds levels 0 to 2"},
      {"pyramid.tif", 64, "no level 64: the tiff file holds levels 0 to 2"},
      {"flat.tif", 1, "no level 1: the tiff file holds only level 0"},
      {"flat.png", 1, "no level 1: the png file holds only level 0"},
      {"flat.jpg", 2, "no level 2: the jpeg file holds only level 0"},
  };
  for (const auto& c : cases) {
    ImageHeader header;
    EXPECT_EQ(failureOf([&] { ImageLoad::open(dir.file(c.name), kNoLimit, false, header, c.level); }),
              c.message)
        << c.name;
  }
}

TEST(Pyramid, ATiffsResolutionIsItsPixelSizeWhenItIsAMicroscopes) {
  TempDir dir;
  const struct {
    double pixelsPerMm;
    bool recorded;
  } cases[] = {{4000.0, true}, {2.8346, true}, {1.0, false}};
  for (const auto& c : cases) {
    const std::string path = dir.file("res.tif");
    VImage image = drawn(32, 32).copy(VImage::option()->set("xres", c.pixelsPerMm)->set("yres", c.pixelsPerMm));
    image.tiffsave(path.c_str(), c.recorded ? VImage::option()->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_CM)
                                            : nullptr);
    ImageHeader header;
    ImageLoad::open(path, kNoLimit, false, header);
    if (c.pixelsPerMm == 4000.0) {
      ASSERT_TRUE(header.pixelSize.has_value());
      EXPECT_NEAR(*header.pixelSize, 0.25, 1e-9);
    } else {
      // 72 dpi: an editor's default, no size on a slide; none recorded at all.
      EXPECT_FALSE(header.pixelSize.has_value()) << c.pixelsPerMm;
    }
  }
}

// A tiled TIFF whose description starts the way one scanner's files do, which
// OpenSlide reads as that scanner's slide (with its pixel size), when it accepts it.
TEST(Slide, AnSvsLikeFileIsReadThroughOpenSlide) {
  TempDir dir;
  const std::string path = dir.file("scan.svs");
  VImage rgb = drawn(600, 400, 3);
  rgb.set("image-description",
          "Aperio Image Library v10.0.50\r\n600x400 [0,0 600x400] (256x256) |AppMag = 40|MPP = 0.25");
  rgb.tiffsave(path.c_str(), VImage::option()->set("tile", true)->set("tile_width", 256)
                                 ->set("tile_height", 256)
                                 ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
  ASSERT_TRUE(isSlideFile(path));
  ImageHeader header;
  GrayCounts got;
  const std::string failure = failureOf([&] { got = countsOf(path, 0, header); });
  if (failure == "not a slide OpenSlide can read") GTEST_SKIP() << "OpenSlide refuses the file";
  ASSERT_EQ(failure, "(no failure)");
  EXPECT_EQ(header.format, "slide");
  EXPECT_EQ(header.width, 600);
  EXPECT_EQ(header.height, 400);
  EXPECT_EQ(header.bands, 4);  // OpenSlide's RGBA: the alpha is dropped
  ASSERT_TRUE(header.pixelSize.has_value());
  EXPECT_DOUBLE_EQ(*header.pixelSize, 0.25);
  // Three equal channels: the gray is the pattern itself.
  EXPECT_EQ(got.counts, patternCounts(600, 400, 0));
  EXPECT_EQ(failureOf([&] { countsOf(path, 1, header); }),
            "no level 1: the slide file holds only level 0");
}

TEST(Slide, ASlideExtensionOnAnotherFileIsRefused) {
  TempDir dir;
  drawn(64, 64).pngsave(dir.file("fake.ndpi").c_str());
  ImageHeader header;
  EXPECT_EQ(failureOf([&] { ImageLoad::open(dir.file("fake.ndpi"), kNoLimit, false, header); }),
            "not a slide OpenSlide can read");
  EXPECT_FALSE(isSlideFile(dir.file("a.tif")));
  EXPECT_TRUE(isSlideFile(dir.file("A.SVS")));
  EXPECT_TRUE(isSlideFile(dir.file("b.svslide")));
}

// Above the pixels held in memory, an image is streamed, and the pixel limit, which
// bounds memory, does not apply; kept in memory (as the objects keep it) it does.
TEST(Streamed, TheLimitBoundsWhatIsHeldNotWhatIsStreamed) {
  TempDir dir;
  const std::string path = dir.file("large.tif");
  const int width = 4200, height = 4000;  // above kInMemoryPixels
  static_assert(std::uint64_t{4200} * 4000 > kInMemoryPixels);
  drawn(width, height).tiffsave(path.c_str(), VImage::option()->set("tile", true)
                                                  ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
  ImageHeader header;
  const GrayCounts streamed = countsOf(path, 0, header, false, 1000);
  EXPECT_EQ(streamed.counts, patternCounts(width, height, 0));
  EXPECT_EQ(streamed.counted, std::uint64_t{4200} * 4000);
  EXPECT_EQ(countsOf(path, 0, header, true).counts, streamed.counts);
  EXPECT_EQ(failureOf([&] { countsOf(path, 0, header, true, 1000); }),
            "4200 x 4000 = 16800000 pixels: more than --max-pixels 1000");
  // Small images are held in memory whatever is asked: the limit holds for them.
  drawn(50, 40).pngsave(dir.file("small.png").c_str());
  EXPECT_EQ(failureOf([&] { countsOf(dir.file("small.png"), 0, header, false, 1999); }),
            "50 x 40 = 2000 pixels: more than --max-pixels 1999");
}

TEST(LevelledTiff, IsATiledPyramidalBigTiffOfTheLevels) {
  TempDir dir;
  LevelTable levels{};
  for (int g = 0; g < kLevels; ++g) levels[static_cast<std::size_t>(g)] = 25 * (1 + g / 60);
  for (const bool wide : {false, true}) {
    if (wide) levels[255] = 300;  // more than ten classes: 16-bit samples
    const std::string path = dir.file(wide ? "wide.tif" : "narrow.tif");
    const VImage gray = drawn(1500, 1100);
    writeLevelledTiff(gray, levels, path);
    const std::string bytes = readFile(path);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("II+\0", 4));  // BigTIFF
    VImage full = VImage::tiffload(path.c_str());
    EXPECT_EQ(full.get_int("n-pages"), 3);  // 1500, 750, 375: one 512-pixel tile
    EXPECT_EQ(full.format(), wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    const VImage memory = full.copy_memory();
    for (int y = 0; y < 1100; y += 37) {
      for (int x = 0; x < 1500; x += 41) {
        ASSERT_EQ(memory.getpoint(x, y)[0], levels[static_cast<std::size_t>(pattern(x, y))])
            << x << "," << y;
      }
    }
    // The smaller levels hold levels only: none averaged between two classes.
    const std::set<std::int32_t> table(levels.begin(), levels.end());
    const VImage level2 = VImage::tiffload(path.c_str(), VImage::option()->set("page", 2));
    EXPECT_EQ(level2.width(), 375);
    const VImage small = level2.copy_memory();
    for (int y = 0; y < small.height(); y += 7) {
      for (int x = 0; x < small.width(); x += 5) {
        EXPECT_EQ(table.count(static_cast<std::int32_t>(small.getpoint(x, y)[0])), 1u);
      }
    }
    EXPECT_NE(failureOf([&] { writeLevelledTiff(gray, levels, path); }), "(no failure)");
  }
}

// The input's description is not the levelled image's: a scanner's (read by viewers
// as that scanner's slide, with its pixel size and magnification) or another
// writer's shape would misdescribe the class map. Its resolution stays.
TEST(LevelledTiff, CarriesNoDescriptionOfTheInput) {
  TempDir dir;
  const std::string input = dir.file("described.tif");
  VImage described =
      drawn(600, 400).copy(VImage::option()->set("xres", 4000.0)->set("yres", 4000.0));
  described.set("image-description", "Aperio Image Library v10.0.50\r\n600x400 |MPP = 0.25");
  described.tiffsave(input.c_str(), VImage::option()->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_CM));
  LevelTable levels{};
  levels.fill(25);
  const std::string path = dir.file("levelled.tif");
  writeLevelledTiff(VImage::tiffload(input.c_str()), levels, path);
  for (int page = 0; page < 2; ++page) {
    const VImage out = VImage::tiffload(path.c_str(), VImage::option()->set("page", page));
    EXPECT_EQ(vips_image_get_typeof(out.get_image(), "image-description"), 0u) << page;
  }
  EXPECT_NEAR(VImage::tiffload(path.c_str()).xres(), 4000.0, 1e-6);
}

}  // namespace
}  // namespace histseg::imageio::testing
