// One set of limits for many images: `pool` analyses the sum of the inputs'
// histograms, shards' partial sums add up to the same, and --limits-from levels every
// image by given limits.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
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

json jsonAt(const TempDir& dir, const std::string& path) { return json::parse(readFile(dir.file(path))); }

// Four inputs: the sample as text, shifted copies, and a PNG of another size.
std::vector<std::string> plate(const TempDir& dir) {
  const std::string sample = readFile(HISTSEG_SAMPLE_IMAGE);
  writeFile(dir.file("a.txt"), sample);
  Image image{};
  ReadSummary summary;
  std::vector<std::string> messages;
  readText(sample, "sample", image, summary, messages);
  for (auto& row : image) {
    for (auto& v : row) v = std::max(0, v - 30);
  }
  writeFile(dir.file("b.txt"), imageText(image));
  makeImage<std::uint8_t>(260, 200, 1, [](int x, int y, int) { return 90 + (x * y) % 120; })
      .pngsave(dir.file("c.png").c_str());
  makeImage<std::uint8_t>(170, 170, 1, [](int x, int y, int) { return (x + 2 * y) % 256; })
      .pngsave(dir.file("d.png").c_str());
  return {"a.txt", "b.txt", "c.png", "d.png"};
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Plate, PoolAnalysesTheSumOfTheHistogramsAndShardsAddUpToIt) {
  TempDir dir;
  const std::vector<std::string> inputs = plate(dir);
  // Each image's histogram as the batch takes it, summed by hand and analysed.
  ASSERT_EQ(runTool(kBatch, with({"-q", "-o", "each"}, inputs), dir.path()).status, 0);
  std::array<std::uint64_t, kLevels> sum{};
  for (const char* name : {"a", "b", "c", "d"}) {
    const json raw = jsonAt(dir, std::string("each/") + name + "/result.json")["histogram"]["raw"];
    for (int g = 0; g < kLevels; ++g) sum[g] += raw[g].get<std::uint64_t>();
  }
  EXPECT_EQ(std::accumulate(sum.begin(), sum.end(), std::uint64_t{0}), 4u * kPixelCount);
  Analyser analyser;
  auto expected = std::make_unique<Result>();
  ASSERT_TRUE(analyser.analyseCounts(sum, *expected));

  const auto once = runTool(kBatch, with({"pool", "-q", "-o", "once"}, inputs), dir.path());
  ASSERT_EQ(once.status, 0) << once.err;
  const json pooled = jsonAt(dir, "once/pooled.json");
  EXPECT_EQ(pooled["source"]["pooled_images"], 4);
  EXPECT_EQ(pooled["source"]["sum"], json(sum));
  std::vector<int> limits;
  for (const json& c : pooled["classes"]) limits.push_back(c["last_gray"]);
  std::vector<int> expectedLimits;
  for (const LevelClass& c : expected->classes) expectedLimits.push_back(c.lastGray);
  EXPECT_EQ(limits, expectedLimits);

  // Three shards' partial sums, pooled: the same document.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(runTool(kBatch, with({"pool", "-q", "--shard", std::to_string(k) + "/3", "-o", "parts"}, inputs),
                      dir.path()).status, 0);
  }
  const auto joined = runTool(kBatch, {"pool", "-q", "--sums", "-o", "joined", "parts/pool-shard-1-of-3.json",
                                       "parts/pool-shard-2-of-3.json", "parts/pool-shard-3-of-3.json"},
                              dir.path());
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(jsonAt(dir, "joined/pooled.json"), pooled);

  // Sums of other settings are not added up; an input that fails writes nothing.
  ASSERT_EQ(runTool(kBatch, with({"pool", "-q", "--histogram", "grid", "--shard", "1/3", "-o", "grid"}, inputs),
                    dir.path()).status, 0);
  EXPECT_EQ(runTool(kBatch, {"pool", "-q", "--sums", "-o", "mixed", "parts/pool-shard-2-of-3.json",
                             "grid/pool-shard-1-of-3.json"}, dir.path()).status, 2);
  writeFile(dir.file("broken.png"), "\x89PNG\r\n\x1a\n not really");
  const auto failed = runTool(kBatch, with({"pool", "-o", "failed", "broken.png"}, inputs), dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("broken.png: corrupt png file"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(dir.path() / "failed/pooled.json"));
}

TEST(Plate, LimitsFromAFileLevelEveryImageByThem) {
  TempDir dir;
  const std::vector<std::string> inputs = plate(dir);
  writeFile(dir.file("limits.txt"), "60, 120\n180\n");
  const auto run = runTool(kBatch, with({"-q", "--limits-from", "limits.txt", "-o", "out"}, inputs), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream rows(readFile(dir.file("out/summary.jsonl")));
  for (std::string line; std::getline(rows, line);) {
    const json row = json::parse(line);
    EXPECT_EQ(row["limits"], json({60, 120, 180, 255})) << row["input"];
    EXPECT_EQ(row["levels"], json({25, 50, 75, 100})) << row["input"];
  }
  // The class map of the PNG: its own grays, levelled by the limits given.
  const std::vector<int> levels = pixelsOf(vips::VImage::new_from_file(dir.file("out/c/levelled.png").c_str()));
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 260; ++x) {
      const int g = 90 + (x * y) % 120;
      const int want = g == 0 ? 0 : g <= 60 ? 25 : g <= 120 ? 50 : g <= 180 ? 75 : 100;
      wrong += levels[static_cast<std::size_t>(y * 260 + x)] != want;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Each image's own analysis is still recorded beside the limits applied.
  const json doc = jsonAt(dir, "out/c/result.json");
  EXPECT_EQ(doc["source"]["limits_from"]["limits"], json({60, 120, 180}));
  EXPECT_FALSE(doc["classes"].empty());
  // A pooled.json is a limits file too; a bad one is a usage error.
  ASSERT_EQ(runTool(kBatch, with({"pool", "-q", "-o", "pool"}, inputs), dir.path()).status, 0);
  EXPECT_EQ(runTool(kBatch, {"-q", "--limits-from", "pool/pooled.json", "-o", "pooled", "a.txt"}, dir.path()).status, 0);
  for (const char* bad : {"120,60", "0,50", "abc", "256"}) {
    writeFile(dir.file("bad.txt"), bad);
    EXPECT_EQ(runTool(kBatch, {"--limits-from", "bad.txt", "a.txt"}, dir.path()).status, 2) << bad;
  }
}

TEST(Plate, LimitsGivenAsAListOnTheCommandLine) {
  // The list itself when no file has its name; a file of that name is read first.
  TempDir dir;
  writeFile(dir.file("a.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  writeFile(dir.file("100,200"), "150\n");
  struct Case {
    const char* given;
    json limits;          // of the summary row; null when refused
    const char* message;  // standard error of a refusal
  };
  const Case cases[] = {
      {"59,72,95", {59, 72, 95, 255}, ""},
      {"60; 120 180", {60, 120, 180, 255}, ""},
      {"100,200", {150, 255}, ""},  // the file
      {"60,60", nullptr, "histseg-batch: --limits-from: 60,60: the limits must ascend within "
                         "1..255 (60)\n"},
      {"0,50", nullptr, "histseg-batch: --limits-from: 0,50: the limits must ascend within "
                        "1..255 (0)\n"},
      {"1,256", nullptr, "histseg-batch: --limits-from: 1,256: the limits must ascend within "
                         "1..255 (256)\n"},
      {"limits.json", nullptr,
       "histseg-batch: --limits-from: cannot open limits.json: No such file or directory "
       "(neither a file nor a list of gray limits such as 59,72,95)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove_all(dir.path() / "out");
    const auto run =
        runTool(kBatch, {"-q", "--limits-from", c.given, "-o", "out", "a.txt"}, dir.path());
    if (c.limits.is_null()) {
      EXPECT_EQ(run.status, 2);
      // A refusal is a usage error: the reason, then the hint of every usage error.
      EXPECT_EQ(run.err, std::string(c.message) + "Run with --help for more information.\n");
      EXPECT_FALSE(fs::exists(dir.path() / "out"));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(readFile(dir.file("out/summary.jsonl")))["limits"], c.limits);
    // What the limits came from: the file, or no file.
    const json from = jsonAt(dir, "out/a/result.json")["source"]["limits_from"];
    EXPECT_EQ(from["path"], std::string(c.given) == "100,200" ? json("100,200") : json(nullptr));
  }
}

}  // namespace
}  // namespace histseg::batch
