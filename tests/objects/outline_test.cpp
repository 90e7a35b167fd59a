// The picture of the objects: its size under the bound, the outlines on drawn scenes
// at the image's own size (every boundary pixel of every kept object, in its level,
// and nothing else), and the scaled picture of a large image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "objects/objects.hpp"
#include "scenes.hpp"

namespace histseg::objects {
namespace {

using testing::Scene;

struct SizeCase {
  std::size_t width, height, maxSide;
  std::size_t wantWidth, wantHeight;
};

TEST(OutlinePicture, ThePictureKeepsTheImageSizeUpToTheBoundAndScalesInProportionPastIt) {
  const SizeCase cases[] = {
      {170, 170, 1024, 170, 170},      // fits
      {1024, 1024, 1024, 1024, 1024},  // exactly the bound
      {1024, 1, 1024, 1024, 1},
      {1025, 1000, 1024, 1024, 999},   // 1000 * 1024 / 1025 = 999.02
      {20000, 20000, 1024, 1024, 1024},
      {2100, 600, 1024, 1024, 293},    // 600 * 1024 / 2100 = 292.57
      {600, 2100, 1024, 293, 1024},    // the long side upright
      {3000, 1500, 1024, 1024, 512},   // exactly half
      {5000, 1, 1024, 1024, 1},        // 0.2 rounds to 0: at least 1
      {0, 0, 1024, 0, 0},              // an empty image, an empty picture
      {10, 4, 5, 5, 2},
  };
  for (const SizeCase& c : cases) {
    const auto [w, h] = pictureSize(c.width, c.height, c.maxSide);
    EXPECT_EQ(w, c.wantWidth) << c.width << " x " << c.height << " within " << c.maxSide;
    EXPECT_EQ(h, c.wantHeight) << c.width << " x " << c.height << " within " << c.maxSide;
  }
  EXPECT_THROW(pictureSize(10, 10, 0), std::invalid_argument);
}

// Gray of the drawn scenes: a pattern no outline depends on, so that a picture that
// took its grays from the wrong place shows it.
std::vector<std::uint8_t> patternGray(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> gray(width * height);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    gray[i] = static_cast<std::uint8_t>(1 + (i % width * 7 + i / width * 13) % 250);
  }
  return gray;
}

// The outline a picture at the image's own size must have: each object's pixels
// with a neighbour left, right, above or below outside the object or past the edge,
// in the object's level.
std::vector<std::int32_t> expectedOutline(const Objects& found) {
  std::vector<std::int32_t> want(found.labels.size(), 0);
  const auto w = static_cast<long>(found.width);
  const auto h = static_cast<long>(found.height);
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      const std::uint32_t id = testing::labelAt(found, x, y);
      if (id == 0) continue;
      bool edge = false;
      const long dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const long nx = x + dx[k], ny = y + dy[k];
        edge = edge || nx < 0 || ny < 0 || nx >= w || ny >= h || testing::labelAt(found, nx, ny) != id;
      }
      if (edge) want[static_cast<std::size_t>(y * w + x)] = found.objects[id - 1].level;
    }
  }
  return want;
}

struct SceneCase {
  const char* name;
  Options options;
  std::size_t objects;  // kept
};

Options sceneOptions(std::int64_t minArea, bool dropBorder) {
  Options o;
  o.levels = {25, 50};
  o.minArea = minArea;
  o.dropBorder = dropBorder;
  o.keepHoles = true;  // the disc in the ring's hole an object of its own
  return o;
}

TEST(OutlinePicture, AtItsOwnSizeEveryKeptObjectIsOutlinedOnItsBoundaryPixelsAndNowhereElse) {
  // On background 75: a 5 x 4 rectangle, a disc, a ring of level 25 with a disc of
  // level 50 in its hole, two discs that touch (25 and 50), a disc cut by the left
  // edge, a 2 x 2 speck and a single pixel.
  Scene scene(90, 60, 75);
  scene.rect(4, 4, 5, 4, 25)
      .disc(25, 12, 5, 50)
      .ring(55, 20, 6, 10, 25)
      .disc(55, 20, 3, 50)
      .disc(20, 40, 5, 25)
      .disc(31, 40, 5, 50)
      .disc(0, 52, 4, 50)
      .rect(75, 5, 2, 2, 25)
      .pixel(80, 50, 50);
  const std::vector<std::uint8_t> gray = patternGray(scene.width, scene.height);
  const Gray8View grayView{gray.data(), scene.width, scene.height, 0};
  const SceneCase cases[] = {
      {"every object", sceneOptions(0, false), 9},
      {"the speck and the pixel dropped", sceneOptions(5, false), 7},
      {"and the border disc dropped", sceneOptions(5, true), 6},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Objects found = findObjects(scene.view(), c.options, &grayView);
    ASSERT_EQ(found.objects.size(), c.objects);
    const OutlinePicture picture = outlinePicture(found, grayView, 1024);
    ASSERT_EQ(picture.width, scene.width);
    ASSERT_EQ(picture.height, scene.height);
    EXPECT_EQ(picture.gray, gray);
    EXPECT_EQ(picture.outline, expectedOutline(found));
    // The dropped ones hold no outline; the 5 x 4 rectangle has its 14 boundary
    // pixels outlined and its 3 x 2 inside not.
    const auto at = [&](long x, long y) { return picture.outline[static_cast<std::size_t>(y * 90 + x)]; };
    EXPECT_EQ(at(75, 5) != 0, c.options.minArea <= 4);
    EXPECT_EQ(at(80, 50) != 0, c.options.minArea <= 1);
    EXPECT_EQ(at(0, 52) != 0, !c.options.dropBorder);
    int rectOutline = 0, rectInside = 0;
    for (long y = 4; y < 8; ++y) {
      for (long x = 4; x < 9; ++x) {
        const bool inside = x > 4 && x < 8 && y > 4 && y < 7;
        (inside ? rectInside : rectOutline) += at(x, y) == 25 ? 1 : 0;
      }
    }
    EXPECT_EQ(rectOutline, 14);
    EXPECT_EQ(rectInside, 0);
    // The touching discs meet without their outlines mixing: each keeps its level.
    EXPECT_EQ(at(25, 40), 25);  // the right edge of the left disc
    EXPECT_EQ(at(26, 40), 50);  // the left edge of the right disc
  }
}

TEST(OutlinePicture, ALargeImageIsScaledFirstAndItsOutlinesStayOnePixelWide) {
  // A 2048 x 1024 image, a disc of radius 200 in the middle: halved, a disc of
  // radius 100 around (511.5, 255.5) in the picture's pixel centres, give or take
  // half a pixel each way (a picture pixel's centre falls between two of the image
  // here, and either may lend it its label).
  Scene scene(2048, 1024, 75);
  scene.disc(1024, 512, 200, 25);
  // A checkerboard of 100 and 120: every 2 x 2 block averages to 110, which nearest
  // sampling would not give.
  std::vector<std::uint8_t> gray(scene.width * scene.height);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = (i % 2048 + i / 2048) % 2 == 0 ? 100 : 120;
  const Gray8View grayView{gray.data(), scene.width, scene.height, 0};
  Options options;
  options.levels = {25};
  const Objects found = findObjects(scene.view(), options, &grayView);
  ASSERT_EQ(found.objects.size(), 1u);
  const OutlinePicture picture = outlinePicture(found, grayView, 1024);
  ASSERT_EQ(picture.width, 1024u);
  ASSERT_EQ(picture.height, 512u);
  for (const std::uint8_t g : picture.gray) ASSERT_EQ(g, 110);

  const double cx = 511.5, cy = 255.5;
  std::vector<int> perRow(512, 0);
  long outlined = 0;
  for (std::size_t y = 0; y < 512; ++y) {
    for (std::size_t x = 0; x < 1024; ++x) {
      const std::int32_t level = picture.outline[y * 1024 + x];
      const double r = std::hypot(static_cast<double>(x) - cx, static_cast<double>(y) - cy);
      if (level == 0) {
        continue;
      }
      ++outlined;
      ++perRow[y];
      EXPECT_EQ(level, 25);
      // On the rim of the scaled disc, within a pixel and a half inside radius 100
      // and the centre's uncertainty.
      EXPECT_GT(r, 100 - 1.5 - 0.71) << x << "," << y;
      EXPECT_LT(r, 100 + 0.71) << x << "," << y;
    }
  }
  // One pixel wide: a row across the middle of the disc crosses the outline twice.
  EXPECT_EQ(perRow[256], 2);
  EXPECT_EQ(perRow[255], 2);
  // Closed around the disc: from about 4 r (steps along the axes) to 2 pi r.
  EXPECT_GT(outlined, 4 * 100 - 8);
  EXPECT_LT(outlined, static_cast<long>(2 * std::numbers::pi * 100) + 8);
  // Closed: a flood from the centre through the pixels off the outline (steps along
  // rows and columns, which an 8-connected outline stops) stays inside it and fills
  // the disc within it.
  std::vector<std::uint8_t> seen(picture.outline.size(), 0);
  std::vector<std::size_t> stack = {255 * 1024 + 511};
  seen[stack.back()] = 1;
  long filled = 0;
  bool escaped = false;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    ++filled;
    const std::size_t x = i % 1024, y = i / 1024;
    if (x == 0 || y == 0 || x == 1023 || y == 511) {
      escaped = true;
      break;
    }
    for (const std::size_t n : {i - 1, i + 1, i - 1024, i + 1024}) {
      if (seen[n] == 0 && picture.outline[n] == 0) {
        seen[n] = 1;
        stack.push_back(n);
      }
    }
  }
  EXPECT_FALSE(escaped);
  EXPECT_GT(filled, static_cast<long>(std::numbers::pi * 97 * 97));
  EXPECT_LT(filled, static_cast<long>(std::numbers::pi * 100 * 100));
}

TEST(OutlinePicture, AStrideGrayAndAnEmptyImageAreTakenAsTheyAre) {
  Scene scene(6, 5, 75);
  scene.rect(1, 1, 3, 3, 25);
  // Rows of 8 bytes, of which the last 2 are padding the picture must not show.
  std::vector<std::uint8_t> padded(8 * 5, 255);
  for (std::size_t y = 0; y < 5; ++y) {
    for (std::size_t x = 0; x < 6; ++x) padded[y * 8 + x] = static_cast<std::uint8_t>(10 * y + x);
  }
  const Gray8View grayView{padded.data(), 6, 5, 8};
  Options options;
  options.levels = {25};
  options.minArea = 0;
  const Objects found = findObjects(scene.view(), options, &grayView);
  const OutlinePicture picture = outlinePicture(found, grayView, 1024);
  ASSERT_EQ(picture.gray.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(picture.gray[i], 10 * (i / 6) + i % 6) << i;
  // The 3 x 3 square: its 8 rim pixels outlined, its centre not.
  const std::vector<std::int32_t> want = {0, 0,  0,  0,  0, 0,  //
                                          0, 25, 25, 25, 0, 0,  //
                                          0, 25, 0,  25, 0, 0,  //
                                          0, 25, 25, 25, 0, 0,  //
                                          0, 0,  0,  0,  0, 0};
  EXPECT_EQ(picture.outline, want);

  const Scene empty(0, 0);
  const Objects none = findObjects(empty.view(), Options{}, nullptr);
  const Gray8View noGray{nullptr, 0, 0, 0};
  const OutlinePicture blank = outlinePicture(none, noGray, 1024);
  EXPECT_EQ(blank.width, 0u);
  EXPECT_TRUE(blank.gray.empty());
  EXPECT_TRUE(blank.outline.empty());
}

TEST(OutlinePicture, BadArgumentsAreRefusedWithAReason) {
  Scene scene(8, 8, 75);
  scene.rect(2, 2, 3, 3, 25);
  Options options;
  options.levels = {25};
  options.minArea = 0;
  const Objects found = findObjects(scene.view(), options, nullptr);
  const std::vector<std::uint8_t> gray(64, 9), small(49, 9);
  const Gray8View good{gray.data(), 8, 8, 0};
  EXPECT_THROW(outlinePicture(found, good, 0), std::invalid_argument);
  const Gray8View wrongSize{small.data(), 7, 7, 0};
  EXPECT_THROW(outlinePicture(found, wrongSize, 1024), std::invalid_argument);
  const Gray8View noData{nullptr, 8, 8, 0};
  EXPECT_THROW(outlinePicture(found, noData, 1024), std::invalid_argument);
  const Gray8View shortStride{gray.data(), 8, 8, 4};
  EXPECT_THROW(outlinePicture(found, shortStride, 1024), std::invalid_argument);
  Objects cut = found;
  cut.labels.pop_back();
  EXPECT_THROW(outlinePicture(cut, good, 1024), std::invalid_argument);
}

}  // namespace
}  // namespace histseg::objects
