// labels.tif as written for a whole image: read back by libvips and by libtiff
// alone, sample for sample, across strips with a short last one, with labels of all
// 32 bits.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vips/vips8>

#include "image_support.hpp"
#include "imageio/pictures.hpp"

namespace histseg::imageio {
namespace {

using testing::TempDir;

struct LabelsCase {
  const char* name;
  int width;
  int height;
};

class LabelsTiffWrite : public ::testing::TestWithParam<LabelsCase> {};

// Runs of labels, a row of alternating extremes, and an empty stretch.
std::vector<std::uint32_t> drawnLabels(int width, int height) {
  std::vector<std::uint32_t> labels(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels that neither branch below writes keep the 0 the vector was filled with.
      std::uint32_t& v = labels[static_cast<std::size_t>(y) * width + x];
      // Rows 3, 10, 17 and so on alternate the largest label with 1, so a sample narrowed, read as
      // signed or passed through a float would not come back equal.
      if (y % 7 == 3) {
        v = x % 2 == 0 ? 0xFFFFFFFFu : 1u;
      } else if ((x / 5 + y / 3) % 4 != 0) {
        // Blocks are 5 wide and 3 high, each with its own label: x = 12, y = 4 gives 1 + 2 + 1000
        // = 1003. The column part stays below 1000 for the widths used here, so no two blocks
        // share a label.
        v = static_cast<std::uint32_t>(1 + x / 5 + 1000u * (y / 3));
      }
    }
  }
  return labels;
}

TEST_P(LabelsTiffWrite, ReadsBackExactly) {
  const LabelsCase c = GetParam();
  const TempDir dir;
  const std::string path = dir.file("labels.tif");
  const std::vector<std::uint32_t> labels = drawnLabels(c.width, c.height);
  ASSERT_TRUE(writeLabelsTiff(path, labels.data(), c.width, c.height));

  const vips::VImage image = vips::VImage::new_from_file(path.c_str());
  ASSERT_EQ(image.width(), c.width);
  ASSERT_EQ(image.height(), c.height);
  ASSERT_EQ(image.bands(), 1);
  ASSERT_EQ(image.format(), VIPS_FORMAT_UINT);
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  // This has to hold before the copy below, which reads labels.size() samples from the buffer
  // whatever its real size.
  ASSERT_EQ(size, labels.size() * sizeof(std::uint32_t));
  const auto* read = static_cast<const std::uint32_t*>(memory);
  const std::vector<std::uint32_t> viaVips(read, read + labels.size());
  g_free(memory);
  EXPECT_EQ(viaVips, labels);

  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // TIFFGetField leaves its argument alone when a tag is not set. A file without a predictor tag
  // therefore passes as PREDICTOR_NONE, while the zeros of the other three would fail their
  // checks.
  std::uint16_t compression = 0, predictor = PREDICTOR_NONE, bits = 0, format = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(predictor, PREDICTOR_NONE);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(format, SAMPLEFORMAT_UINT);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(c.width));
  int wrong = 0;
  for (int y = 0; y < c.height; ++y) {
    // Scanline reading works on files stored in strips, not tiles, so this also requires a strip
    // layout. Rows are taken in order, as compressed strips are decoded from their start.
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y)), 1);
    for (int x = 0; x < c.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * c.width + x;
      // Each mismatch adds one, so a damaged file gives a single failure with a total instead of
      // one per sample.
      wrong += row[static_cast<std::size_t>(x)] != labels[at];
    }
  }
  TIFFClose(tif);
  EXPECT_EQ(wrong, 0);
}

// The one-pixel case holds only label 0, since its block sum is 0. The names become test name
// suffixes, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, LabelsTiffWrite,
                         ::testing::Values(LabelsCase{"OnePixel", 1, 1},
                                           LabelsCase{"OneStripOddWidth", 37, 100},
                                           LabelsCase{"StripsWithAShortLast", 301, 333},
                                           LabelsCase{"OneTallColumn", 1, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LabelsTiffWrite, FailsPlainlyWhereNoFileCanBe) {
  const TempDir dir;
  const std::vector<std::uint32_t> labels(16, 7);
  // The buffer does hold 4 x 4 labels, so only the absent folder can cause the failure, which is
  // reported by the return value.
  EXPECT_FALSE(writeLabelsTiff(dir.file("missing/labels.tif"), labels.data(), 4, 4));
  EXPECT_FALSE(writeLabelsTiff(dir.file("empty.tif"), labels.data(), 0, 4));
}

}  // namespace
}  // namespace histseg::imageio
