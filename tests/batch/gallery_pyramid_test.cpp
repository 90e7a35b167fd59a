// The gallery's class map of a folder whose levelled image is levelled.tif, the
// tiled pyramid a large image gets: read from the pyramid's level that fills the
// thumbnail, in the class colours, and refused when it is not as the manifest says.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
#include "imageio/image_load.hpp"
#include "report/palette.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

// Three regions whose borders fall on multiples of 48 pixels, so that every pixel of
// the pyramid's levels and of the thumbnail lies wholly in one of them.
int grayAt(int x, int y) {
  if (x < 1536) return 50;
  return y < 960 ? 120 : 200;
}

TEST(GalleryPyramid, TheClassMapOfLevelledTifIsDrawnFromItsPyramid) {
  TempDir dir;
  constexpr int kWidth = 4096, kHeight = 3200;
  makeImage<std::uint8_t>(kWidth, kHeight, 1, [](int x, int y, int) { return grayAt(x, y); })
      .pngsave(dir.file("scene.png").c_str());
  writeFile(dir.file("limits.txt"), "100,150");
  const auto run =
      runTool(kBatch, {"-q", "--limits-from", "limits.txt", "-o", "out", "scene.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  // The folder as the batch leaves an image past the tiled size: its class map
  // written by the same writer as levelled.tif, the manifest recording that file.
  const fs::path folder = dir.path() / "out/scene";
  const std::vector<int> png =
      pixelsOf(vips::VImage::new_from_file((folder / "levelled.png").c_str()));
  imageio::LevelTable levels{};
  for (const int x : {0, 2000}) {
    for (const int y : {0, 2000}) {
      levels[grayAt(x, y)] = png[static_cast<std::size_t>(y) * kWidth + x];
    }
  }
  ASSERT_EQ(levels[50], 25);
  ASSERT_EQ(levels[120], 50);
  ASSERT_EQ(levels[200], 75);
  imageio::ImageHeader header;
  imageio::ImageLoad load =
      imageio::ImageLoad::open(dir.file("scene.png"), 1u << 30, false, header);
  load.makeGray(SampleWindow{});
  load.writeLevelledTiff(levels, (folder / "levelled.tif").string());
  fs::remove(folder / "levelled.png");
  json manifest = json::parse(readFile((folder / "manifest.json").string()));
  manifest["files"].erase("levelled.png");
  manifest["files"]["levelled.tif"] = fs::file_size(folder / "levelled.tif");
  writeFile((folder / "manifest.json").string(), manifest.dump());

  const auto gallery = runTool(kBatch, {"gallery", "-q", "out"}, dir.path());
  ASSERT_EQ(gallery.status, 0) << gallery.err;
  EXPECT_EQ(readFile(dir.file("out/index.html")).find("no class map"), std::string::npos);
  // Levels of 4096, 2048, 1024 and 512 pixels across (down to one 512 px tile): the
  // one of 512 is read, every sixth pixel of it: 85 x 66, where the whole image's
  // every 43rd pixel would give 95 x 74.
  const vips::VImage map =
      vips::VImage::new_from_file(dir.file("out/.gallery/scene.classes.png").c_str());
  ASSERT_EQ(map.width(), 85);
  ASSERT_EQ(map.height(), 66);
  ASSERT_EQ(map.bands(), 3);
  const std::vector<int> rgb = pixelsOf(map);
  for (int y = 0; y < 66; ++y) {
    for (int x = 0; x < 85; ++x) {
      const std::size_t cls = static_cast<std::size_t>(levels[grayAt(48 * x, 48 * y)] / 25 - 1);
      const report::Rgb want = report::kClassColours[cls];
      const std::size_t i = 3 * (static_cast<std::size_t>(y) * 85 + x);
      ASSERT_EQ((std::array{rgb[i], rgb[i + 1], rgb[i + 2]}),
                (std::array<int, 3>{want.r, want.g, want.b}))
          << x << "," << y;
    }
  }

  // A levelled.tif of another size than the manifest's is not drawn.
  fs::remove(dir.path() / "out/.gallery/scene.classes.png");
  fs::resize_file(folder / "levelled.tif", fs::file_size(folder / "levelled.tif") - 1);
  ASSERT_EQ(runTool(kBatch, {"gallery", "-q", "out"}, dir.path()).status, 0);
  EXPECT_NE(readFile(dir.file("out/index.html"))
                .find("no class map: levelled.tif is not as its folder&#39;s manifest records it"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "out/.gallery/scene.classes.png"));
}

}  // namespace
}  // namespace histseg::batch
