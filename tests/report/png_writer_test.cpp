/*
 * Tests the two steps from an image to a PNG: grayPicture and classPicture turn an Image into raw
 * bytes, and encodePng turns such a Picture into a file. The encoder is checked by decoding its
 * output with libpng. The pictures are checked on their bytes, without encoding them.
 */
#include "report/png_writer.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "histseg/constants.hpp"
#include "png_decode.hpp"
#include "report/palette.hpp"
#include "report/pictures.hpp"

namespace histseg::report {
namespace {

using histseg::testing::decodePng;

TEST(ReportPng, GrayAndColourPicturesSurviveARoundTripThroughLibpng) {
  // The fields are width, height, channels and the bytes in row order. The values include both
  // ends of the range, 0 and 255.
  Picture gray{3, 2, 1, {0, 7, 255, 128, 1, 254}};
  std::string error;
  const auto grayFile = encodePng(gray, error);
  ASSERT_FALSE(grayFile.empty()) << error;
  const auto g = decodePng(grayFile);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 2);
  EXPECT_EQ(g.at(0, 0), 0x000000u);
  // A gray value is read back with three equal channels, because the decoder converts to RGB.
  EXPECT_EQ(g.at(1, 0), 0x070707u);
  EXPECT_EQ(g.at(2, 0), 0xFFFFFFu);
  EXPECT_EQ(g.at(0, 1), 0x808080u);
  EXPECT_EQ(g.at(2, 1), 0xFEFEFEu);

  // The channels within each pixel all differ, so a swapped order cannot pass.
  Picture rgb{2, 1, 3, {0xE6, 0x9F, 0x00, 0x01, 0x02, 0x03}};
  const auto rgbFile = encodePng(rgb, error);
  ASSERT_FALSE(rgbFile.empty()) << error;
  const auto c = decodePng(rgbFile);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.width, 2);
  EXPECT_EQ(c.height, 1);
  EXPECT_EQ(c.at(0, 0), 0xE69F00u);
  EXPECT_EQ(c.at(1, 0), 0x010203u);
}

TEST(ReportPng, RejectsPicturesWhosePixelsDoNotMatchTheirSize) {
  // The byte count must be width × height × channels: the first picture needs 2 × 2 × 1 = 4 bytes
  // and has 3. The last one has a matching count and fails on its channels alone.
  const Picture bad[] = {
      {2, 2, 1, {1, 2, 3}},     // one byte short
      {1, 1, 3, {1, 2, 3, 4}},  // one byte too many
      {0, 0, 1, {}},            // empty
      {1, 1, 2, {1, 2}},        // gray with alpha is not a format of the report
  };
  for (const Picture& p : bad) {
    std::string error;
    EXPECT_TRUE(encodePng(p, error).empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReportPictures, EnlargeByRepeatingEveryPixelAndClampTheGrayRange) {
  // make_unique value-initialises the image, so every pixel not set below is 0.
  auto image = std::make_unique<Image>();
  (*image)[0][0] = 10;
  (*image)[0][1] = 300;  // the reader may store values outside 0..255
  (*image)[1][0] = -4;
  (*image)[kImageRows - 1][kImageCols - 1] = 200;
  const int scale = 3;
  const Picture p = grayPicture(*image, scale);
  ASSERT_EQ(p.width, kImageCols * scale);
  ASSERT_EQ(p.height, kImageRows * scale);
  ASSERT_EQ(p.bytes.size(), static_cast<std::size_t>(p.width * p.height));
  // One byte per pixel, row after row, in the enlarged picture.
  const auto px = [&](int x, int y) { return p.bytes[static_cast<std::size_t>(y * p.width + x)]; };
  // Walks the 3 × 3 block of each source pixel. Pixel (1, 0) fills columns 3 to 5, where 300 must
  // have become 255; -4 must have become 0, not 252 as a plain cast to a byte would give.
  for (int dy = 0; dy < scale; ++dy) {
    for (int dx = 0; dx < scale; ++dx) {
      EXPECT_EQ(px(dx, dy), 10);
      EXPECT_EQ(px(scale + dx, dy), 255);
      EXPECT_EQ(px(dx, scale + dy), 0);
      // Counts back from the last corner, which shows that the final block is complete.
      EXPECT_EQ(px(p.width - 1 - dx, p.height - 1 - dy), 200);
    }
  }
  EXPECT_EQ(px(2 * scale, 0), 0);  // the third pixel of row 0 is 0 again
}

TEST(ReportPictures, LevelledImageTakesTheClassColours) {
  auto levelled = std::make_unique<Image>();
  (*levelled)[0][0] = kClassStep;
  (*levelled)[0][1] = 2 * kClassStep;
  // A scale of 1 keeps one output pixel per image pixel, so x below is the image column.
  const Picture p = classPicture(*levelled, 1);
  ASSERT_EQ(p.channels, 3);
  ASSERT_EQ(p.bytes.size(), static_cast<std::size_t>(kPixelCount * 3));
  const auto colourAt = [&](int x) {
    const std::size_t i = static_cast<std::size_t>(x) * 3;
    return Rgb{p.bytes[i], p.bytes[i + 1], p.bytes[i + 2]};
  };
  EXPECT_EQ(colourAt(0), kClassColours[0]);
  EXPECT_EQ(colourAt(1), kClassColours[1]);
  // The third pixel was left at 0, which is no class level.
  EXPECT_EQ(colourAt(2), kNoClassColour);
}

}  // namespace
}  // namespace histseg::report
