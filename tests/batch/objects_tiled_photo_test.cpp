// histseg-batch --objects auto --tile on a photograph of coins on an unevenly lit
// background (Debian's python3-skimage ships it): the bright part of the background
// reaches across the tiles and joins the background, and the tiled run gives the
// untiled run's files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"

namespace histseg::batch {
namespace {

using testing::readFile;
using testing::runTool;
using testing::TempDir;

std::vector<std::uint32_t> labelsOf(const std::string& file) {
  const vips::VImage labels = vips::VImage::new_from_file(file.c_str());
  std::size_t bytes = 0;
  void* memory = labels.write_to_memory(&bytes);
  std::vector<std::uint32_t> ids(bytes / 4);
  std::memcpy(ids.data(), memory, bytes);
  g_free(memory);
  return ids;
}

TEST(ObjectsTiledPhoto, CoinsOnAShadedBackgroundAsTheUntiledRun) {
#if !defined(HISTSEG_BATCH_OBJECTS) || !defined(HISTSEG_COINS_PNG)
  GTEST_SKIP() << "needs the objects library and the coins photograph (python3-skimage)";
#else
  if (!std::filesystem::exists(HISTSEG_COINS_PNG)) GTEST_SKIP() << HISTSEG_COINS_PNG << " is gone";
  TempDir dir;
  std::filesystem::copy_file(HISTSEG_COINS_PNG, dir.file("coins.png"));
  const auto run = [&](const std::string& out, std::vector<std::string> args) {
    std::vector<std::string> all = {"-q", "-o", out, "--objects", "auto"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("coins.png");
    return runTool(HISTSEG_BATCH_EXE, all, dir.path());
  };
  // The 384 x 303 photograph in two tiles, and with split the pieces of the band
  // left along the top edge are one region of 295 pixels' width before the split.
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "no split");
    const std::vector<std::string> extra = split ? std::vector<std::string>{"--split"}
                                                 : std::vector<std::string>{};
    std::vector<std::string> tiles = extra;
    tiles.insert(tiles.end(), {"--tile", "320", "--tile-overlap", "320"});
    const std::string whole = split ? "whole-split" : "whole";
    const std::string tiled = split ? "tiled-split" : "tiled";
    ASSERT_EQ(run(whole, extra).status, 0);
    const auto r = run(tiled, tiles);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"coins/objects.csv", "summary.csv"}) {
      const std::string a = readFile(dir.file(whole + "/" + file));
      EXPECT_FALSE(a.empty()) << file;
      EXPECT_TRUE(a == readFile(dir.file(tiled + "/" + file))) << file;
    }
    const auto objects = [&](const std::string& out) {
      return nlohmann::json::parse(readFile(dir.file(out + "/coins/result.json")))["objects"];
    };
    const nlohmann::json expected = objects(whole);
    EXPECT_EQ(objects(tiled), expected);
    EXPECT_EQ(expected["background_levels"], (nlohmann::json{50, 75}));
    if (split) {
      EXPECT_EQ(expected["objects"], 27);
    }
    EXPECT_TRUE(labelsOf(dir.file(whole + "/coins/labels.tif")) ==
                labelsOf(dir.file(tiled + "/coins/labels.tif")));
  }
  // Tiles whose overlap cannot hold the band's pieces (192 pixels wide once split)
  // are refused with the place, not answered otherwise.
  const auto small = run("small", {"--split", "--tile", "128", "--tile-overlap", "100"});
  EXPECT_NE(small.status, 0);
  EXPECT_NE(small.err.find("reaches past the tiles' overlap of 100 pixels"), std::string::npos)
      << small.err;
#endif
}

}  // namespace
}  // namespace histseg::batch
