// histseg-batch --objects: objects.csv, labels.tif and the counts of the summary, on
// a drawn scene whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"

namespace histseg::batch {
namespace {

using nlohmann::json;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

struct Disc {
  int x, y, r;
};
constexpr Disc kDiscs[] = {{40, 50, 12}, {120, 60, 20}, {80, 150, 8}};

bool inDisc(int x, int y, const Disc& d) { return (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r; }

TEST(ObjectsBatch, DiscsOfAKnownSceneAreCountedAndMeasured) {
#ifndef HISTSEG_BATCH_OBJECTS
  GTEST_SKIP() << "built without the objects library";
#endif
  TempDir dir;
  makeImage<std::uint8_t>(200, 200, 1, [](int x, int y, int) {
    for (const Disc& d : kDiscs) {
      if (inDisc(x, y, d)) return 50;
    }
    return 200;
  }).pngsave(dir.file("discs.png").c_str());
  // One limit at gray 100: the discs are level 25, the background (the larger class)
  // level 50, whatever the analysis of so plain a picture finds.
  writeFile(dir.file("limits.txt"), "100");
  const auto run = runTool(kBatch, {"-q", "--limits-from", "limits.txt", "--objects", "auto",
                                    "--pixel-size", "0.5", "-o", "out", "discs.png"},
                           dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  std::istringstream csv(readFile(dir.file("out/discs/objects.csv")));
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header, "id,level,area,perimeter,diameter,circularity,centroid_x,centroid_y,bbox_x,"
                    "bbox_y,bbox_width,bbox_height,mean_gray,sd_gray,border,area_um2,diameter_um,"
                    "mean_gray8,sd_gray8");
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(csv, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 3u);
  // In raster order of each disc's first pixel: the one at y 50 - 12 = 38 first, then
  // y 60 - 20 = 40, then y 142.
  const Disc order[] = {kDiscs[0], kDiscs[1], kDiscs[2]};
  for (std::size_t i = 0; i < 3; ++i) {
    const Disc& d = order[i];
    long area = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) area += inDisc(x, y, d);
    }
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], "25");
    EXPECT_EQ(std::stol(rows[i][2]), area) << i;
    EXPECT_NEAR(std::stod(rows[i][6]), d.x, 1e-9) << i;  // symmetric: the centre exactly
    EXPECT_NEAR(std::stod(rows[i][7]), d.y, 1e-9) << i;
    EXPECT_EQ(rows[i][8], std::to_string(d.x - d.r));
    EXPECT_EQ(rows[i][11], std::to_string(2 * d.r + 1));
    EXPECT_EQ(rows[i][12], "50.0000");  // every pixel of the disc is gray 50
    EXPECT_EQ(rows[i][14], "0");
    EXPECT_NEAR(std::stod(rows[i][15]), area * 0.25, 1e-3) << i;
  }
  // labels.tif: the image's size, 32-bit, each disc its id.
  const vips::VImage labels = vips::VImage::new_from_file(dir.file("out/discs/labels.tif").c_str());
  EXPECT_EQ(labels.format(), VIPS_FORMAT_UINT);
  ASSERT_EQ(labels.width(), 200);
  std::size_t bytes = 0;
  void* memory = labels.write_to_memory(&bytes);
  ASSERT_EQ(bytes, 200u * 200u * 4u);
  std::vector<std::uint32_t> ids(200 * 200);
  std::memcpy(ids.data(), memory, bytes);
  g_free(memory);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      int want = 0;
      for (int k = 0; k < 3; ++k) {
        if (inDisc(x, y, kDiscs[k])) want = k + 1;
      }
      wrong += ids[static_cast<std::size_t>(y * 200 + x)] != static_cast<std::uint32_t>(want);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The summary's counts per class and median area.
  const json row = json::parse(readFile(dir.file("out/summary.jsonl")));
  EXPECT_EQ(row["object_levels"], json({25}));
  EXPECT_EQ(row["object_counts"], json({3}));
  std::vector<long> areas = {std::stol(rows[0][2]), std::stol(rows[1][2]), std::stol(rows[2][2])};
  std::sort(areas.begin(), areas.end());
  EXPECT_EQ(row["median_areas"][0].get<double>(), static_cast<double>(areas[1]));
  // The choice and what was dropped, in the row and in result.json.
  EXPECT_EQ(row["object_choice"], "darker");
  EXPECT_EQ(row["dropped_small"], 0);
  EXPECT_EQ(row["dropped_border"], 0);
  const json result = json::parse(readFile(dir.file("out/discs/result.json")));
  EXPECT_EQ(result["objects"]["choice"], "darker");
  EXPECT_EQ(result["objects"]["background"], 50);
  EXPECT_EQ(result["objects"]["levels"], json({25}));
  EXPECT_EQ(result["objects"]["objects"], 3);
  // A tenth of the area of the disc holding the middle pixel (r 20: 1257 pixels).
  EXPECT_EQ(result["objects"]["min_area"], 126);
}

// The discs as 16-bit samples count as their 8-bit copy: the same objects, measured
// in the samples' own units (gray 50 is sample 12850 there).
TEST(ObjectsBatch, ASixteenBitSceneCountsAsItsEightBitCopy) {
#ifndef HISTSEG_BATCH_OBJECTS
  GTEST_SKIP() << "built without the objects library";
#endif
  TempDir dir;
  const auto gray = [](int x, int y, int) {
    for (const Disc& d : kDiscs) {
      if (inDisc(x, y, d)) return 50;
    }
    return 200;
  };
  makeImage<std::uint8_t>(200, 200, 1, gray).pngsave(dir.file("narrow.png").c_str());
  makeImage<std::uint16_t>(200, 200, 1, [&](int x, int y, int b) { return gray(x, y, b) * 257; })
      .pngsave(dir.file("wide.png").c_str());
  writeFile(dir.file("limits.txt"), "100");
  // The whole range as the window: sample 257 g is gray g.
  const auto run = runTool(kBatch, {"-q", "--limits-from", "limits.txt", "--objects", "auto", "--split",
                                    "--window", "0:65535", "-o", "out", "narrow.png", "wide.png"},
                           dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto table = [&](const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream csv(readFile(dir.file("out/" + name + "/objects.csv")));
    for (std::string line; std::getline(csv, line);) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
      rows.push_back(fields);
    }
    return rows;
  };
  const auto narrow = table("narrow");
  const auto wide = table("wide");
  ASSERT_EQ(narrow.size(), 4u);
  ASSERT_EQ(wide.size(), narrow.size());
  for (std::size_t i = 1; i < narrow.size(); ++i) {
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(wide[i][k], narrow[i][k]) << i << " " << wide[0][k];
    EXPECT_EQ(narrow[i][12], "50.0000");
    EXPECT_EQ(wide[i][12], "12850.0000") << "mean_gray in the samples' units";
    EXPECT_EQ(wide[i][13], "0.0000");
    EXPECT_EQ(narrow[i][15], "50.0000") << "mean_gray8";
  }
}

// The fields of a record of summary.csv that holds no quoted field.
std::vector<std::string> fieldsOf(const std::string& record) {
  std::vector<std::string> fields(1);
  for (const char c : record) {
    if (c == ',') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

TEST(ObjectsBatch, ALevelWithoutObjectsKeepsItsPlaceInEveryList) {
#ifndef HISTSEG_BATCH_OBJECTS
  GTEST_SKIP() << "built without the objects library";
#endif
  // Limits 100 and 180: grays up to 100 are level 25, up to 180 level 50, the light
  // background level 75. The discs are of one level in each image, none of the other.
  TempDir dir;
  const auto draw = [](int discGray) {
    return makeImage<std::uint8_t>(200, 200, 1, [discGray](int x, int y, int) {
      for (const Disc& d : kDiscs) {
        if (inDisc(x, y, d)) return discGray;
      }
      return 220;
    });
  };
  draw(150).pngsave(dir.file("a50.png").c_str());
  draw(50).pngsave(dir.file("b25.png").c_str());
  long areas[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) areas[k] += inDisc(x, y, kDiscs[k]);
    }
  }
  std::sort(std::begin(areas), std::end(areas));
  const std::string median = std::to_string(areas[1]) + ".0000";
  const std::vector<std::string> common = {"-q", "--limits-from", "100,180", "--objects", "25,50"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> line = common;
    line.insert(line.end(), more.begin(), more.end());
    line.insert(line.end(), {"a50.png", "b25.png"});
    return line;
  };
  ASSERT_EQ(runTool(kBatch, with({"-o", "whole"}), dir.path()).status, 0);
  std::istringstream csv(readFile(dir.file("whole/summary.csv")));
  std::string line;
  std::getline(csv, line);
  const std::vector<std::string> header = fieldsOf(line);
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::pair<const char*, std::vector<std::string>> expected[] = {
      {"a50.png", {"25;50", "0;3", ";" + median}},
      {"b25.png", {"25;50", "3;0", median + ";"}},
  };
  for (const auto& [input, lists] : expected) {
    ASSERT_TRUE(std::getline(csv, line));
    const std::vector<std::string> fields = fieldsOf(line);
    ASSERT_EQ(fields.size(), header.size()) << line;
    EXPECT_EQ(fields[0], input);
    EXPECT_EQ(fields[column("object_levels")], lists[0]) << input;
    EXPECT_EQ(fields[column("object_counts")], lists[1]) << input;
    EXPECT_EQ(fields[column("median_areas")], lists[2]) << input;
  }
  // Shards merged give the same summary, byte for byte.
  for (const char* shard : {"1/2", "2/2"}) {
    ASSERT_EQ(runTool(kBatch, with({"--shard", shard, "-o", "shared"}), dir.path()).status, 0);
  }
  const auto merged = runTool(kBatch, {"merge", "-q", "-o", "shared", "shared"}, dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(readFile(dir.file("shared/summary.csv")), readFile(dir.file("whole/summary.csv")));
  EXPECT_EQ(readFile(dir.file("shared/summary.jsonl")), readFile(dir.file("whole/summary.jsonl")));
}

TEST(ObjectsBatch, BadObjectOptionsAreUsageErrors) {
  TempDir dir;
  writeFile(dir.file("a.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--objects", "30", "a.txt"},        // no class level
        std::vector<std::string>{"--objects", "25,x", "a.txt"},
        std::vector<std::string>{"--objects", "auto", "--min-area", "-1", "a.txt"},
        std::vector<std::string>{"--objects", "auto", "--min-distance", "0", "a.txt"},
        std::vector<std::string>{"--objects", "auto", "--pixel-size", "-2", "a.txt"},
        std::vector<std::string>{"--split", "a.txt"}}) {  // without --objects
    const auto run = runTool(kBatch, args, dir.path());
    EXPECT_EQ(run.status, 2) << args[0] << " " << args[1] << ": " << run.err;
    EXPECT_EQ(run.err.rfind("histseg-batch: ", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace histseg::batch
