// ImageLoad, the one way the batch and the Python module take an image file: an
// image held in memory and one streamed from its file again for every pass must
// give the same counts, grids, pictures and levelled image, pass after pass, and
// the counts must be those of the pixels drawn.
#include "imageio/image_load.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_support.hpp"

namespace histseg::imageio::testing {
namespace {

int grayAt(int x, int y) { return (x / 7 + y / 5) % 256; }
bool insideAt(int x, int y) { return (x / 64 + y / 48) % 3 != 0; }

struct Drawn {
  std::string image;
  std::string mask;
  int width = 0;
  int height = 0;
};

Drawn draw(const TempDir& dir, int width, int height) {
  Drawn d{dir.file("image.png"), dir.file("mask.png"), width, height};
  makeImage<std::uint8_t>(width, height, 1, [](int x, int y, int) { return grayAt(x, y); })
      .pngsave(d.image.c_str(), vips::VImage::option()->set("compression", 1));
  makeImage<std::uint8_t>(width, height, 1, [](int x, int y, int) {
    return insideAt(x, y) ? 255 : 0;
  }).pngsave(d.mask.c_str(), vips::VImage::option()->set("compression", 1));
  return d;
}

// The counts of the region the plain way, from the drawing itself.
GrayCounts drawnCounts(const Drawn& d, const Square& region) {
  const bool whole = region.side == 0;
  const int left = whole ? 0 : region.left, top = whole ? 0 : region.top;
  const int width = whole ? d.width : region.side, height = whole ? d.height : region.side;
  GrayCounts want;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      if (!insideAt(x, y)) {
        ++want.masked;
        continue;
      }
      ++want.counts[static_cast<std::size_t>(grayAt(x, y))];
      ++want.counted;
    }
  }
  return want;
}

ImageLoad opened(const Drawn& d, bool keepInMemory) {
  ImageHeader header;
  ImageLoad load = ImageLoad::open(d.image, kNoLimit, keepInMemory, header);
  EXPECT_EQ(header.width, d.width);
  EXPECT_EQ(header.height, d.height);
  load.maskBy(d.mask);
  load.makeGray(SampleWindow{});
  return load;
}

void expectSameCounts(const GrayCounts& got, const GrayCounts& want) {
  EXPECT_EQ(got.counted, want.counted);
  EXPECT_EQ(got.masked, want.masked);
  EXPECT_TRUE(got.counts == want.counts);
}

// Every pass of `load`, in the order the batch makes them, twice over.
struct Passes {
  GrayCounts whole, square;
  Image squash{}, crop{};
  GrayPicture picture, squarePicture;
  std::string levelled;
};

Passes passesOf(const ImageLoad& load, const Drawn& d, const TempDir& dir,
                const std::string& name) {
  const Square square = centredSquare(d.width, d.height);
  Passes p;
  p.whole = load.counts(Square{});
  p.square = load.counts(square);
  p.squash = load.grid(Fit::Squash);
  p.crop = load.grid(Fit::Crop);
  p.picture = load.picture(Square{}, 400);
  p.squarePicture = load.picture(square, 400);
  LevelTable levels{};
  for (std::size_t g = 0; g < levels.size(); ++g) levels[g] = g < 100 ? 25 : g < 200 ? 50 : 75;
  load.writeLevelledPng(levels, dir.file(name));
  p.levelled = readFile(dir.file(name));
  return p;
}

void expectSamePasses(const Passes& got, const Passes& want) {
  expectSameCounts(got.whole, want.whole);
  expectSameCounts(got.square, want.square);
  EXPECT_TRUE(got.squash == want.squash);
  EXPECT_TRUE(got.crop == want.crop);
  EXPECT_EQ(got.picture.averaged, want.picture.averaged);
  EXPECT_EQ(got.picture.nearest, want.picture.nearest);
  EXPECT_EQ(got.squarePicture.averaged, want.squarePicture.averaged);
  EXPECT_EQ(got.squarePicture.nearest, want.squarePicture.nearest);
  EXPECT_EQ(got.levelled, want.levelled);
}

TEST(ImageLoad, InMemoryAndStreamedGiveTheSamePassAfterPass) {
  struct Case {
    int width, height;
    bool streamed;  // without keepInMemory
  };
  // Small enough to be kept anyway, and past kInMemoryPixels.
  for (const Case c : {Case{300, 200, false}, Case{4200, 4000, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const TempDir dir;
    const Drawn d = draw(dir, c.width, c.height);
    const ImageLoad kept = opened(d, true);
    const ImageLoad own = opened(d, false);
    ASSERT_NE(kept.grayPixels(), nullptr);
    EXPECT_EQ(own.grayPixels() == nullptr, c.streamed);
    EXPECT_EQ(own.maskPixels() == nullptr, c.streamed);
    const Passes want = passesOf(kept, d, dir, "kept.png");
    expectSameCounts(want.whole, drawnCounts(d, Square{}));
    expectSameCounts(want.square, drawnCounts(d, centredSquare(d.width, d.height)));
    // The first passes read what open() left, the second ones the files opened again.
    expectSamePasses(passesOf(own, d, dir, "first.png"), want);
    expectSamePasses(passesOf(own, d, dir, "second.png"), want);
  }
}

TEST(ImageLoad, AMaskInMemoryIsTheMaskFilesEqualOrRefusedForItsShape) {
  const TempDir dir;
  const Drawn d = draw(dir, 300, 200);
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      inside[static_cast<std::size_t>(y) * d.width + x] = insideAt(x, y) ? 1 : 0;
    }
  }
  ImageHeader header;
  ImageLoad load = ImageLoad::open(d.image, kNoLimit, true, header);
  EXPECT_EQ(failureOf([&] { load.maskBy(inside.data(), 300, 200); }),
            "the mask is (300, 200), the image (200, 300)");
  EXPECT_THROW(load.maskBy(inside.data(), 200, 301), MaskShapeError);
  load.maskBy(inside.data(), 200, 300);
  load.makeGray(SampleWindow{});
  expectSameCounts(load.counts(Square{}), drawnCounts(d, Square{}));
  // Levelled, a pixel outside the mask is gray 0, whose level is 0, whatever its gray.
  LevelTable levels{};
  levels.fill(9);
  levels[0] = 0;
  load.writeLevelledPng(levels, dir.file("levelled.png"));
  const std::vector<int> levelled =
      pixelsOf(vips::VImage::new_from_file(dir.file("levelled.png").c_str()));
  ASSERT_EQ(levelled.size(), inside.size());
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const int want = insideAt(x, y) && grayAt(x, y) != 0 ? 9 : 0;
      ASSERT_EQ(levelled[static_cast<std::size_t>(y) * d.width + x], want) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace histseg::imageio::testing
