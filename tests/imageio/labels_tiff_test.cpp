// The tiled labels.tif: every label back as written, BigTIFF, a pyramid whose levels
// hold only labels of the full image, and the refusals.
#include "imageio/labels_tiff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "image_support.hpp"

namespace histseg::imageio {
namespace {

using testing::TempDir;

TEST(TiledLabels, BackAsWrittenWithAPyramidOfLabels) {
  TempDir dir;
  const std::string path = dir.file("labels.tif");
  const int width = 1500, height = 1100;
  std::vector<std::uint32_t> labels(static_cast<std::size_t>(width) * height);
  // Seven neighbours share a label, and the factor spreads labels over most of the 32-bit range
  // without wrapping: the largest is 100002 * 40009 = 4000980018, still below 2^32.
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::uint32_t>((i / 7) % 100003) * 40009u;
  {
    TiledLabelsWriter writer(path, width, height);
    // The writer takes rows top down in pieces of differing height: here 300, 300, 300 and then
    // the 200 left of 1100.
    for (int y = 0; y < height; y += 300) {
      writer.append(labels.data() + static_cast<std::size_t>(y) * width, std::min(300, height - y));
    }
    writer.finish();
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".rows"));
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // In a little-endian TIFF the version number starts at byte 2: 43 marks BigTIFF, 42 the classic
  // layout.
  EXPECT_EQ(magic[2], 43) << "not a BigTIFF";
  const vips::VImage full = vips::VImage::new_from_file(path.c_str());
  ASSERT_EQ(full.width(), width);
  ASSERT_EQ(full.format(), VIPS_FORMAT_UINT);
  std::size_t bytes = 0;
  auto* data = static_cast<std::uint32_t*>(full.write_to_memory(&bytes));
  const std::vector<std::uint32_t> back(data, data + bytes / 4);
  g_free(data);
  EXPECT_TRUE(back == labels);
  const vips::VImage half = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("page", 1));
  EXPECT_EQ(half.width(), width / 2);
  EXPECT_EQ(half.height(), height / 2);
  // This call also resets bytes, so the loop below covers the 750 x 550 samples of page 1.
  data = static_cast<std::uint32_t*>(half.write_to_memory(&bytes));
  const std::set<std::uint32_t> written(labels.begin(), labels.end());
  // Labels are multiples of 40009, so a mean such as 20004, from 0 and 40009, is not in the set
  // and counts as a stranger.
  std::size_t strangers = 0;
  for (std::size_t i = 0; i < bytes / 4; ++i) strangers += written.count(data[i]) == 0 ? 1 : 0;
  g_free(data);
  EXPECT_EQ(strangers, 0u) << "a pyramid level blends labels";
}

TEST(TiledLabels, RefusesMissingAndExtraRows) {
  TempDir dir;
  const std::vector<std::uint32_t> row(64, 1);
  TiledLabelsWriter shortOne(dir.file("short.tif"), 64, 3);
  shortOne.append(row.data(), 1);
  // One of three declared rows has arrived, so finish must throw.
  EXPECT_THROW(shortOne.finish(), ImageError);
  TiledLabelsWriter longOne(dir.file("long.tif"), 64, 1);
  longOne.append(row.data(), 1);
  EXPECT_THROW(longOne.append(row.data(), 1), ImageError);
  // Here the constructor itself must throw, before any row is appended.
  EXPECT_THROW(TiledLabelsWriter(dir.file("no/such/folder/labels.tif"), 4, 4), ImageError);
}

}  // namespace
}  // namespace histseg::imageio
