// The histogram of the whole image: the same scene at several sizes, masks, and
// samples wider than 8 bits, through histseg-batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
#include "batch/flags.hpp"
#include "histseg/histseg.hpp"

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

json resultOf(const TempDir& dir, const std::string& out, const std::string& name) {
  return json::parse(readFile(dir.file(out + "/" + name + "/result.json")));
}

std::vector<int> limitsOf(const json& doc) {
  std::vector<int> limits;
  for (const json& c : doc["classes"]) limits.push_back(c["last_gray"]);
  return limits;
}

// A smear-like scene of `side` pixels: a light background, darker cells and small
// dark nuclei, drawn in proportion to the side so that every size shows the same.
int scene(int x, int y, int side) {
  const double u = static_cast<double>(x) / side, v = static_cast<double>(y) / side;
  int gray = 200 + static_cast<int>((x * 7 + y * 13) % 9);  // background with grain
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double cx = 0.1 + 0.2 * i, cy = 0.1 + 0.2 * j;
      const double d2 = (u - cx) * (u - cx) + (v - cy) * (v - cy);
      if (d2 < 0.07 * 0.07) gray = 140 + static_cast<int>((x + 3 * y) % 11);
      if (d2 < 0.02 * 0.02) gray = 60 + static_cast<int>((2 * x + y) % 7);
    }
  }
  return gray;
}

TEST(WholeImage, EveryPixelCountsSoTheSizeOfTheScanDoesNot) {
  // The same picture at 200 px and blown up 3 times (each pixel 3 x 3): the counts are
  // 9 times as many, their scaling the same, so the classes are exactly the same.
  TempDir dir;
  makeImage<std::uint8_t>(200, 200, 1, [](int x, int y, int) { return scene(x, y, 200); })
      .pngsave(dir.file("small.png").c_str());
  makeImage<std::uint8_t>(600, 600, 1, [](int x, int y, int) { return scene(x / 3, y / 3, 200); })
      .pngsave(dir.file("large.png").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "-o", "out", "small.png", "large.png"}, dir.path()).status, 0);
  const json small = resultOf(dir, "out", "small"), large = resultOf(dir, "out", "large");
  EXPECT_EQ(limitsOf(small), limitsOf(large));
  EXPECT_EQ(small["histogram"], large["histogram"]);
  EXPECT_EQ(small["source"]["pixels_counted"], 40000);
  EXPECT_EQ(large["source"]["pixels_counted"], 360000);
  // The image's own pixels per class, nine times as many in the large one.
  const json& sp = small["source"]["class_pixels"];
  const json& lp = large["source"]["class_pixels"];
  ASSERT_EQ(sp.size(), lp.size());
  for (std::size_t i = 0; i < sp.size(); ++i) EXPECT_EQ(lp[i].get<std::uint64_t>(), 9 * sp[i].get<std::uint64_t>());
  // The nuclei (60..66) keep a class apart from the cells (140..150).
  const auto classOf = [&](int gray) {
    for (const json& c : small["classes"]) {
      if (gray >= c["first_gray"].get<int>() && gray <= c["last_gray"].get<int>()) return c["level"].get<int>();
    }
    return 0;
  };
  EXPECT_NE(classOf(63), classOf(145));
}

TEST(WholeImage, OneSceneDrawnAtThreeSizesKeepsItsLimits) {
  // The scene drawn anew at each size (not blown up): the shares of its grays are
  // nearly the same, so the limits must be too. (The grid's average of the larger
  // ones melts the nuclei into their cells and moves the limits by tens of levels.)
  TempDir dir;
  const int sides[] = {300, 1200, 2400};
  std::vector<std::string> args = {"-q", "-o", "out"};
  for (const int side : sides) {
    const std::string name = "s" + std::to_string(side) + ".png";
    makeImage<std::uint8_t>(side, side, 1, [side](int x, int y, int) { return scene(x, y, side); })
        .pngsave(dir.file(name).c_str(), vips::VImage::option()->set("compression", 1));
    args.push_back(name);
  }
  ASSERT_EQ(runTool(kBatch, args, dir.path()).status, 0);
  const std::vector<int> first = limitsOf(resultOf(dir, "out", "s300"));
  for (const int side : sides) {
    const std::vector<int> limits = limitsOf(resultOf(dir, "out", "s" + std::to_string(side)));
    ASSERT_EQ(limits.size(), first.size()) << side;
    for (std::size_t i = 0; i < limits.size(); ++i) {
      EXPECT_LE(std::abs(limits[i] - first[i]), 3) << side << " px, limit " << i;
    }
  }
}

// Grain of standard deviation about 6.5 (three uniform steps of -6..6), fixed by the
// pixel, so a scene drawn at two sizes has the same shares but other noise.
int grain(int x, int y) {
  int sum = 0;
  for (unsigned k = 1; k <= 3; ++k) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^ k * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    sum += static_cast<int>(h % 13) - 6;
  }
  return sum;
}

// Background 215, cells 150, nuclei 70, each with the grain: the grays of the
// background reach 197..233, the cells' 132..168.
int noisyScene(int x, int y, int side) {
  const double u = static_cast<double>(x) / side, v = static_cast<double>(y) / side;
  int gray = 215;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double cx = 0.125 + 0.25 * i, cy = 0.125 + 0.25 * j;
      const double d2 = (u - cx) * (u - cx) + (v - cy) * (v - cy);
      if (d2 < 0.05 * 0.05) gray = 150;
      if ((i + j) % 5 == 0 && d2 < 0.02 * 0.02) gray = 70;
    }
  }
  return gray + grain(x, y);
}

TEST(WholeImage, RefinedLimitsFollowTheScenesKindsAtEverySize) {
  TempDir dir;
  for (const int side : {1200, 2400}) {
    makeImage<std::uint8_t>(side, side, 1, [side](int x, int y, int) { return noisyScene(x, y, side); })
        .pngsave(dir.file("s" + std::to_string(side) + ".png").c_str(),
                 vips::VImage::option()->set("compression", 1));
  }
  ASSERT_EQ(runTool(kBatch, {"-q", "--report", "-o", "own", "s1200.png"}, dir.path()).status, 0);
  const auto run = runTool(kBatch, {"-q", "--report", "--limits", "refined", "-o", "refined",
                                    "s1200.png", "s2400.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json own = resultOf(dir, "own", "s1200");
  const json small = resultOf(dir, "refined", "s1200"), large = resultOf(dir, "refined", "s2400");
  EXPECT_FALSE(own["source"].contains("limits_refined"));
  // The analysis is kept as it is; the refined limits are recorded beside it.
  EXPECT_EQ(small["classes"], own["classes"]);
  const std::vector<int> refined = small["source"]["limits_refined"]["limits"];
  EXPECT_EQ(large["source"]["limits_refined"]["limits"], refined);
  ASSERT_EQ(refined.size() + 1, own["classes"].size());
  // No limit falls inside the background's grays or the cells', one in the gap.
  int inGap = 0;
  for (const int g : refined) {
    EXPECT_FALSE(g >= 197 && g < 233) << g;
    EXPECT_FALSE(g >= 132 && g < 168) << g;
    inGap += g >= 168 && g < 197 ? 1 : 0;
  }
  EXPECT_EQ(inGap, 1);
  // The summary's classes and the levelled picture follow the refined limits.
  const json row = json::parse(readFile(dir.file("refined/s1200/manifest.json")))["row"];
  std::vector<int> last = refined;
  last.push_back(255);
  EXPECT_EQ(row["limits"], last);
  const std::vector<int> levelled =
      pixelsOf(vips::VImage::new_from_file(dir.file("refined/s1200/levelled.png").c_str()));
  const std::vector<int> gray = pixelsOf(vips::VImage::new_from_file(dir.file("s1200.png").c_str()));
  const Marks marks = [&] {
    Marks m{};
    for (const int g : refined) m[static_cast<std::size_t>(g)] = kGaussMark;
    return m;
  }();
  const auto table = levelTable(marks);
  ASSERT_EQ(levelled.size(), gray.size());
  for (std::size_t i = 0; i < gray.size(); i += 997) ASSERT_EQ(levelled[i], table[static_cast<std::size_t>(gray[i])]) << i;
  // The report draws the refined limits beside the analysis's, only when asked.
  EXPECT_NE(readFile(dir.file("refined/s1200/report.html")).find("id=\"refined-limits\""),
            std::string::npos);
  EXPECT_EQ(readFile(dir.file("own/s1200/report.html")).find("refined-limits"), std::string::npos);
  EXPECT_EQ(runTool(kBatch, {"--limits", "refined", "--limits-from", "x.txt", "s1200.png"},
                    dir.path()).status, 2);
  EXPECT_EQ(runTool(kBatch, {"--limits", "sharper", "s1200.png"}, dir.path()).status, 2);
}

TEST(WholeImage, AMaskedPenMarkChangesNoClass) {
  TempDir dir;
  const auto draw = [](bool pen) {
    return makeImage<std::uint8_t>(300, 240, 1, [pen](int x, int y, int) {
      if (pen && std::abs(x - y - 30) < 6) return 20;  // a dark stroke across
      return scene(x, y, 300);
    });
  };
  draw(false).pngsave(dir.file("clean.png").c_str());
  draw(true).pngsave(dir.file("marked.png").c_str());
  // The mask leaves the stroke out, and the same pixels of the clean image too.
  const vips::VImage mask = makeImage<std::uint8_t>(
      300, 240, 1, [](int x, int y, int) { return std::abs(x - y - 30) < 6 ? 0 : 255; });
  mask.pngsave(dir.file("pen.png").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "-o", "plain", "marked.png"}, dir.path()).status, 0);
  const auto run = runTool(kBatch, {"-q", "--mask", "pen.png", "-o", "masked", "clean.png", "marked.png"},
                           dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json clean = resultOf(dir, "masked", "clean"), marked = resultOf(dir, "masked", "marked");
  EXPECT_EQ(limitsOf(clean), limitsOf(marked));
  EXPECT_EQ(clean["histogram"], marked["histogram"]);
  EXPECT_NE(limitsOf(resultOf(dir, "plain", "marked")), limitsOf(marked));  // the stroke counts otherwise
  const std::uint64_t inside = marked["source"]["mask"]["pixels_in"];
  EXPECT_EQ(inside + marked["source"]["mask"]["pixels_out"].get<std::uint64_t>(), 300u * 240u);
  EXPECT_EQ(marked["source"]["pixels_counted"], inside);
  // The stroke is level 0 in the class map, everything else the level of its gray.
  const std::vector<int> levels = pixelsOf(vips::VImage::new_from_file(dir.file("masked/marked/levelled.png").c_str()));
  std::array<int, 256> level{};
  for (const json& c : marked["classes"]) {
    for (int g = c["first_gray"]; g <= c["last_gray"].get<int>(); ++g) level[g] = c["level"];
  }
  int wrong = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 300; ++x) {
      const int want = std::abs(x - y - 30) < 6 ? 0 : level[scene(x, y, 300)];
      wrong += levels[static_cast<std::size_t>(y * 300 + x)] != want;
    }
  }
  EXPECT_EQ(wrong, 0);
  // In the summary: the mask's pixels.
  EXPECT_NE(readFile(dir.file("masked/summary.csv")).find("," + std::to_string(inside) + ","),
            std::string::npos);
}

TEST(WholeImage, MasksThatCannotBeUsedAreErrorRows) {
  TempDir dir;
  makeImage<std::uint8_t>(60, 40, 1, [](int x, int y, int) { return (x * y) % 256; })
      .pngsave(dir.file("a.png").c_str());
  makeImage<std::uint8_t>(60, 40, 1, [](int x, int y, int) { return (x + y) % 256; })
      .pngsave(dir.file("b.png").c_str());
  makeImage<std::uint8_t>(60, 40, 1, [](int, int, int) { return 0; }).pngsave(dir.file("a-none.png").c_str());
  makeImage<std::uint8_t>(50, 40, 1, [](int, int, int) { return 255; }).pngsave(dir.file("small.png").c_str());
  // One row short, one column short: each refused, never read past its end.
  makeImage<std::uint8_t>(60, 39, 1, [](int, int, int) { return 255; }).pngsave(dir.file("low.png").c_str());
  makeImage<std::uint8_t>(59, 40, 1, [](int, int, int) { return 255; }).pngsave(dir.file("thin.png").c_str());
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {{"--mask-suffix", "-none", "a.png"}, "a.png", "no pixel inside the mask"},
      {{"--mask-suffix", "-none", "b.png"}, "b.png", "mask: b-none.png: cannot open: No such file or directory"},
      {{"--mask", "small.png", "a.png"}, "a.png", "mask: small.png is 50 x 40, the image 60 x 40"},
      {{"--mask", "low.png", "a.png"}, "a.png", "mask: low.png is 60 x 39, the image 60 x 40"},
      {{"--mask", "thin.png", "a.png"}, "a.png", "mask: thin.png is 59 x 40, the image 60 x 40"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = runTool(kBatch, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    const json row = json::parse(readFile(dir.file("out/summary.jsonl")));
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["message"], c.message);
    EXPECT_NE(run.err.find(c.input + ": " + c.message), std::string::npos) << run.err;
  }
  // A mask with the grid's histogram is refused as a usage error.
  EXPECT_EQ(runTool(kBatch, {"--histogram", "grid", "--mask", "a-none.png", "a.png"}, dir.path()).status, 2);
}

// The mask of a scene: the left `keep` columns in.
vips::VImage leftMask(int width, int height, int keep) {
  return makeImage<std::uint8_t>(width, height, 1,
                                 [keep](int x, int, int) { return x < keep ? 255 : 0; });
}

TEST(WholeImage, AFolderOfImagesAndTheirMasks) {
  // The documented layout: each image beside its mask, both in the folder given. The
  // masks are no inputs, and a PNG mask is found for a PGM or a TIFF image.
  TempDir dir;
  fs::create_directories(dir.path() / "pairs");
  fs::create_directories(dir.path() / "odd");
  const auto picture = [](int w, int h) {
    return makeImage<std::uint8_t>(w, h, 1, [](int x, int y, int) { return scene(x, y, 200); });
  };
  picture(200, 160).pngsave(dir.file("pairs/a.png").c_str());
  leftMask(200, 160, 50).pngsave(dir.file("pairs/a_mask.png").c_str());
  picture(180, 150).write_to_file(dir.file("pairs/b.pgm").c_str());
  leftMask(180, 150, 60).pngsave(dir.file("pairs/b_mask.png").c_str());
  picture(170, 140).tiffsave(dir.file("pairs/c.tif").c_str());
  leftMask(170, 140, 70).pngsave(dir.file("pairs/c_mask.png").c_str());
  const auto run =
      runTool(kBatch, {"-q", "--mask-suffix", "_mask", "-o", "out", "pairs"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::map<std::string, json> rows;
  std::istringstream lines(readFile(dir.file("out/summary.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    const json row = json::parse(line);
    rows[row["input"]] = row;
  }
  const std::tuple<const char*, int, int> pairs[] = {
      {"a", 50 * 160, 200 * 160}, {"b", 60 * 150, 180 * 150}, {"c", 70 * 140, 170 * 140}};
  EXPECT_EQ(rows.size(), std::size(pairs));
  for (const auto& [name, inside, all] : pairs) {
    const std::string folder = name;
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
      return r.second["folder"] == folder;
    });
    ASSERT_NE(it, rows.end()) << name;
    EXPECT_EQ(it->second["status"], "ok") << name;
    EXPECT_EQ(it->second["mask_pixels"], inside) << name;
    const json mask = resultOf(dir, "out", name)["source"]["mask"];
    EXPECT_EQ(mask["path"], std::string("pairs/") + name + "_mask.png");
    EXPECT_EQ(mask["pixels_out"], all - inside) << name;
  }
  // The pool leaves the masks out too.
  const auto pool = runTool(kBatch, {"pool", "-q", "--mask-suffix", "_mask", "-o", "pool", "pairs"},
                            dir.path());
  ASSERT_EQ(pool.status, 0) << pool.err;
  EXPECT_EQ(json::parse(readFile(dir.file("pool/pooled.json")))["source"]["pooled_images"], 3);

  // Its own extension first; two masks of other extensions: neither is chosen. Neither
  // of them is an input, nor one its image's own has beaten; a mask without its image is.
  picture(60, 40).pngsave(dir.file("odd/d.png").c_str());
  leftMask(60, 40, 10).pngsave(dir.file("odd/d_mask.png").c_str());
  leftMask(60, 40, 30).tiffsave(dir.file("odd/d_mask.tif").c_str());
  picture(60, 40).tiffsave(dir.file("odd/e.tif").c_str());
  leftMask(60, 40, 10).pngsave(dir.file("odd/e_mask.png").c_str());
  leftMask(60, 40, 10).write_to_file(dir.file("odd/e_mask.pgm").c_str());
  leftMask(60, 40, 10).pngsave(dir.file("odd/f_mask.png").c_str());
  const auto odd =
      runTool(kBatch, {"-q", "--mask-suffix", "_mask", "-o", "odd-out", "odd"}, dir.path());
  EXPECT_EQ(odd.status, 1);
  std::map<std::string, json> oddRows;
  std::istringstream oddLines(readFile(dir.file("odd-out/summary.jsonl")));
  for (std::string line; std::getline(oddLines, line);) {
    const json row = json::parse(line);
    oddRows[row["input"]] = row;
  }
  ASSERT_EQ(oddRows.size(), 3u) << odd.err;
  EXPECT_EQ(oddRows["odd/d.png"]["mask_pixels"], 10 * 40);
  EXPECT_EQ(oddRows["odd/e.tif"]["message"],
            "mask: more than one file could be its mask (odd/e_mask.png, odd/e_mask.pgm): "
            "keep one");
  EXPECT_EQ(oddRows["odd/f_mask.png"]["message"],
            "mask: odd/f_mask_mask.png: cannot open: No such file or directory");
  EXPECT_NE(odd.err.find("histseg-batch: odd/e.tif: mask: more than one file"), std::string::npos)
      << odd.err;
}

TEST(WholeImage, SamplesWiderThanEightBitsThroughTheWindow) {
  // A 12-bit ramp in 16-bit samples: the automatic window spreads it over every gray
  // level but 0 (16 384 samples: 2 left out at each end, the ramp holds each value 4
  // times); a fixed window clamps; the high byte gives 15 levels (0..511 -> 1).
  TempDir dir;
  makeImage<std::uint16_t>(256, 64, 1, [](int x, int y, int) { return (y * 256 + x) % 4096; })
      .tiffsave(dir.file("ramp.tif").c_str());
  struct Case {
    const char* window;
    int occupied;  // gray levels of the histogram with pixels
    const char* recorded;
  };
  const Case cases[] = {{"auto", 255, "0:4095"},
                        {"full", 255, "0:4095"},
                        {"1024:2047", 255, "1024:2047"},
                        {"high-byte", 15, "high-byte"}};
  for (const Case& c : cases) {
    const std::string out = std::string("out-") + c.window;
    ASSERT_EQ(runTool(kBatch, {"-q", "--window", c.window, "-o", out, "ramp.tif"}, dir.path()).status, 0);
    const json doc = resultOf(dir, out, "ramp");
    // The scaled counts are the histogram's; count the levels with any.
    int occupied = 0;
    for (const json& n : doc["histogram"]["raw"]) occupied += n.get<int>() > 0;
    EXPECT_EQ(occupied, c.occupied) << c.window;
    const json row = json::parse(readFile(dir.file(out + "/summary.jsonl")));
    EXPECT_EQ(row["window"], c.recorded) << c.window;
    EXPECT_EQ(doc["histogram"]["raw"][0], 0) << c.window;  // no sample lost to gray 0
    EXPECT_EQ(doc["source"]["unclassified_pixels"], 0) << c.window;
    EXPECT_EQ(doc["source"]["window"]["kind"],
              std::string(c.window).find(':') != std::string::npos ? "fixed" : c.window);
  }
  // The fixed window, worked by hand: each of the 4096 values is 4 of the 16 384
  // samples; gray = 1 + round(254 (v - 1024) / 1023). Gray 1 takes 0..1026 (1025
  // and 1026 give 0.248 and 0.497 and round down), 1027 values, 4108 samples,
  // 28 900 * 4108 / 16 384 = 7246.04; gray 255 takes 2045..4095 (2045 gives
  // 253.5, a half, up), 2051 values, 8204 samples, 14 471.04.
  const json fixed = resultOf(dir, "out-1024:2047", "ramp");
  EXPECT_EQ(fixed["histogram"]["raw"][0].get<int>(), 0);
  EXPECT_EQ(fixed["histogram"]["raw"][1].get<int>(), 7246);
  EXPECT_EQ(fixed["histogram"]["raw"][255].get<int>(), 14471);
  EXPECT_EQ(runTool(kBatch, {"--window", "9:3", "ramp.tif"}, dir.path()).status, 2);
}

TEST(WholeImage, OnlyTheGridsAveragingIsResampling) {
  // A strip 1400 px wide (more than 8 times the grid's side) and one 60 px high (less
  // than half of it): the grid's histogram averages both by a large factor, the whole
  // image's counts every pixel as it is. The flag says what result.json says.
  TempDir dir;
  makeImage<std::uint8_t>(1400, 200, 1, [](int x, int y, int) { return scene(x % 200, y, 200); })
      .pngsave(dir.file("wide.png").c_str());
  makeImage<std::uint8_t>(200, 60, 1, [](int x, int y, int) { return scene(x, y + 70, 200); })
      .pngsave(dir.file("low.png").c_str());
  for (const char* histogram : {"image", "grid"}) {
    SCOPED_TRACE(histogram);
    const std::string out = std::string("out-") + histogram;
    const auto run = runTool(
        kBatch, {"-q", "--histogram", histogram, "-o", out, "wide.png", "low.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const bool grid = std::string(histogram) == "grid";
    std::istringstream lines(readFile(dir.file(out + "/summary.jsonl")));
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
      const json row = json::parse(line);
      const json doc = resultOf(dir, out, row["folder"]);
      EXPECT_EQ(doc["source"]["resampled"], grid) << row["input"];
      const json& flags = row["flags"];
      EXPECT_EQ(std::find(flags.begin(), flags.end(), "resampled") != flags.end(), grid)
          << row["input"] << ": " << flags.dump();
    }
    EXPECT_EQ(rows, 2);
  }
}

TEST(WholeImage, AlphaIsKeptOutOfAnAutomaticWindow) {
  // 16-bit gray and colour with alpha: the colour samples run 1000 + x (x < 200, 100
  // rows: 20 000 of each band), alpha is 0 on the left half and 65535 on the right.
  // Of 20 000 samples (60 000 for RGB) auto leaves 2 (6) out at each end: the rank
  // 2 sample is 1000 + 2 / 100 = 1000 (each value is in 100 rows), the last 1199.
  struct Case {
    int bands;
    const char* name;
  };
  for (const Case& c : {Case{2, "ga.tif"}, Case{4, "rgba.tif"}}) {
    TempDir dir;
    makeImage<std::uint16_t>(200, 100, c.bands, [&](int x, int, int band) {
      if (band == c.bands - 1) return x < 100 ? 0 : 65535;
      return 1000 + x;
    }).tiffsave(dir.file(c.name).c_str());
    for (const char* window : {"auto", "full"}) {
      const std::string out = std::string("out-") + window;
      ASSERT_EQ(runTool(kBatch, {"-q", "--window", window, "-o", out, c.name}, dir.path()).status, 0);
      const json row = json::parse(readFile(dir.file(out + "/summary.jsonl")));
      EXPECT_EQ(row["window"], "1000:1199") << c.name << " " << window;
    }
  }
}

TEST(WholeImage, AutomaticWindowOfPngFilesReadOnce) {
  // A PNG is decoded front to back, once per opening: the automatic window's pass over
  // the samples must not leave the counting pass without rows. Samples 100 + x + y;
  // the mask keeps the left half. The largest image is above the bound of images held
  // in memory, so it and its mask are streamed.
  struct Case {
    int width, height;
    bool masked;
  };
  const Case cases[] = {{640, 600, false}, {640, 600, true}, {4200, 4000, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const auto compression = vips::VImage::option()->set("compression", 1);
    makeImage<std::uint16_t>(c.width, c.height, 1, [](int x, int y, int) { return 100 + x + y; })
        .pngsave(dir.file("ramp.png").c_str(), compression);
    std::vector<std::string> args = {"-q", "-o", "out", "ramp.png"};
    if (c.masked) {
      const int half = c.width / 2;
      makeImage<std::uint8_t>(c.width, c.height, 1, [half](int x, int, int) { return x < half ? 255 : 0; })
          .pngsave(dir.file("left.png").c_str(), vips::VImage::option()->set("compression", 1));
      args.insert(args.begin(), {"--mask", "left.png"});
    }
    const std::string where = std::to_string(c.width) + " x " + std::to_string(c.height) +
                              (c.masked ? " masked" : "");
    const auto run = runTool(kBatch, args, dir.path());
    ASSERT_EQ(run.status, 0) << where << ": " << run.err;
    const int right = c.masked ? c.width / 2 - 1 : c.width - 1;
    const json row = json::parse(readFile(dir.file("out/summary.jsonl")));
    const std::uint64_t inside =
        static_cast<std::uint64_t>(right + 1) * static_cast<std::uint64_t>(c.height);
    // The samples of rank k and N - 1 - k, k = ceil(N / 10 000): of x + y over the
    // region, counted by hand from both ends.
    const std::uint64_t k = (inside + 9999) / 10000;
    const auto rankOf = [&](std::uint64_t rank, bool fromTop) {
      std::uint64_t seen = 0;
      for (int s = 0;; ++s) {  // x + y = s for min(s, right, height - 1, ...) + 1 pixels
        const int lo = std::max(0, s - (c.height - 1)), hi = std::min(s, right);
        seen += static_cast<std::uint64_t>(std::max(0, hi - lo + 1));
        if (seen > rank) return fromTop ? 100 + right + c.height - 1 - s : 100 + s;
      }
    };
    // The sums x + y are symmetric about (right + height - 1) / 2.
    EXPECT_EQ(row["window"], std::to_string(rankOf(k, false)) + ":" + std::to_string(rankOf(k, true)))
        << where;
    EXPECT_EQ(resultOf(dir, "out", "ramp")["source"]["pixels_counted"].get<std::uint64_t>(), inside)
        << where;
  }
}

}  // namespace
}  // namespace histseg::batch

namespace histseg::batch {
namespace {

// The report of an image of any size draws the region analysed and its class map,
// not the grid the analysis never had. A 1200 x 300 image of four vertical bands
// (grays 0, 60, 120, 200; the first a true 0, in no class) is drawn 1024 x 256.
TEST(WholeImage, TheReportDrawsTheImageAndItsClassMapAtAnySize) {
  TempDir dir;
  const auto gray = [](int x) { return std::array<int, 4>{0, 60, 120, 200}[x / 300]; };
  makeImage<std::uint8_t>(1200, 300, 1, [&](int x, int, int) { return gray(x); })
      .pngsave(dir.file("bands.png").c_str());
  makeImage<std::uint8_t>(400, 100, 1, [&](int x, int, int) { return gray(3 * x); })
      .pngsave(dir.file("small.png").c_str());
  for (const char* histogram : {"image", "grid"}) {
    const std::string out = std::string("out-") + histogram;
    ASSERT_EQ(runTool(kBatch, {"-q", "--report", "--histogram", histogram, "-o", out, "bands.png",
                               "small.png"}, dir.path()).status, 0);
    const json doc = resultOf(dir, out, "bands");
    std::array<int, 256> level{};
    for (const json& c : doc["classes"]) {
      for (int g = c["first_gray"]; g <= c["last_gray"].get<int>(); ++g) level[g] = c["level"];
    }
    const std::string folder = out + "/bands/";
    const vips::VImage input = vips::VImage::new_from_file(dir.file(folder + "blood_cells.png").c_str());
    const vips::VImage classes = vips::VImage::new_from_file(dir.file(folder + "blood_cells1.png").c_str());
    const std::string html = readFile(dir.file(folder + "report.html"));
    if (std::string(histogram) == "grid") {  // the grid, as histseg-report draws it
      EXPECT_EQ(input.width(), 170);
      EXPECT_EQ(html.find("images-note"), std::string::npos);
      continue;
    }
    ASSERT_EQ(input.width(), 1024);
    ASSERT_EQ(input.height(), 256);
    ASSERT_EQ(classes.width(), 1024);
    const std::vector<int> grays = pixelsOf(input);
    // Every band's middle column holds the band's gray; the class map its colour,
    // one colour a band, the band of gray 0 apart from the others.
    std::vector<std::vector<int>> colours;
    for (int band = 0; band < 4; ++band) {
      const int x = (2 * band + 1) * 1024 / 8;
      EXPECT_EQ(grays[static_cast<std::size_t>(128 * 1024 + x)], gray(band * 300)) << band;
      colours.push_back({static_cast<int>(classes.getpoint(x, 128)[0]),
                         static_cast<int>(classes.getpoint(x, 128)[1]),
                         static_cast<int>(classes.getpoint(x, 128)[2])});
    }
    // Every row of the class map is drawn, each band's column one colour top to bottom
    // (300 rows make 256: some picture rows take one image row, some two).
    for (int band = 0; band < 4; ++band) {
      const int x = (2 * band + 1) * 1024 / 8;
      for (int y = 0; y < 256; ++y) {
        const std::vector<int> at = {static_cast<int>(classes.getpoint(x, y)[0]),
                                     static_cast<int>(classes.getpoint(x, y)[1]),
                                     static_cast<int>(classes.getpoint(x, y)[2])};
        ASSERT_EQ(at, colours[static_cast<std::size_t>(band)]) << "band " << band << ", row " << y;
      }
    }
    for (int band = 1; band < 4; ++band) {
      EXPECT_NE(colours[0], colours[static_cast<std::size_t>(band)]) << band;
      if (level[gray(band * 300)] != level[gray((band - 1) * 300)]) {
        EXPECT_NE(colours[band - 1], colours[static_cast<std::size_t>(band)]) << band;
      }
    }
    EXPECT_NE(html.find("the image, 1200 × 300 pixels, scaled down to 1024 × 256"), std::string::npos);
    // The class table counts the image's own pixels: a quarter in no class.
    EXPECT_NE(html.find("<td>90000</td><td>25.00 %</td>"), std::string::npos);
    // A small image is drawn at its own size.
    EXPECT_EQ(vips::VImage::new_from_file(dir.file(out + "/small/blood_cells.png").c_str()).width(), 400);
  }
}

// Pixels in no class are flagged in the row, with their share, and in the gallery.
TEST(WholeImage, UnclassifiedPixelsAreFlaggedWithTheirShare) {
  TempDir dir;
  // 8-bit: 100 x 100, its left 10 columns a true 0; 16-bit with the same layout at
  // 0 and 3000 + x: no pixel is left in no class.
  makeImage<std::uint8_t>(100, 100, 1, [](int x, int, int) { return x < 10 ? 0 : 50 + x; })
      .pngsave(dir.file("dark.png").c_str());
  makeImage<std::uint16_t>(100, 100, 1, [](int x, int, int) { return x < 10 ? 0 : 3000 + x; })
      .tiffsave(dir.file("deep.tif").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "--gallery", "-o", "out", "dark.png", "deep.tif"}, dir.path()).status, 0);
  std::map<std::string, json> rows;
  std::istringstream lines(readFile(dir.file("out/summary.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    const json row = json::parse(line);
    rows[row["folder"]] = row;
  }
  const auto flagged = [](const json& row) {
    return std::find(row["flags"].begin(), row["flags"].end(), "unclassified") != row["flags"].end();
  };
  EXPECT_TRUE(flagged(rows["dark"]));
  EXPECT_DOUBLE_EQ(rows["dark"]["unclassified"].get<double>(), 0.1);
  EXPECT_FALSE(flagged(rows["deep"]));
  EXPECT_EQ(rows["deep"]["unclassified"], 0.0);
  EXPECT_EQ(resultOf(dir, "out", "dark")["source"]["unclassified_pixels"], 1000);
  // result.json says what the row says: the same flags and share.
  for (const char* name : {"dark", "deep"}) {
    const json source = resultOf(dir, "out", name)["source"];
    EXPECT_EQ(source["flags"], rows[name]["flags"]) << name;
    EXPECT_EQ(source["unclassified_share"], rows[name]["unclassified"]) << name;
  }
  EXPECT_DOUBLE_EQ(resultOf(dir, "out", "dark")["source"]["unclassified_share"].get<double>(), 0.1);
  const std::string csv = readFile(dir.file("out/summary.csv"));
  EXPECT_NE(csv.find("unclassified,0.1000,\n"), std::string::npos) << csv;
  // The gallery's entry, and the flag worked out again from result.json alone.
  EXPECT_NE(readFile(dir.file("out/index.html")).find("data-flags=\"no_peak unclassified\""),
            std::string::npos);
  EXPECT_EQ(flagsOfDocument(resultOf(dir, "out", "dark")).value().back(), "unclassified");
  json doc = resultOf(dir, "out", "deep");
  EXPECT_TRUE(flagsOfDocument(doc).value().empty() ||
              flagsOfDocument(doc).value().back() != "unclassified");
  doc["source"].erase("unclassified_pixels");
  doc["unclassified"] = 3;  // a grid's: from its 28 900 pixels
  EXPECT_EQ(flagsOfDocument(doc).value().back(), "unclassified");
}

}  // namespace
}  // namespace histseg::batch
