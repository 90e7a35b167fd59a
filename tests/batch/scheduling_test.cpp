// Batches cut up for a scheduler: shard indexes from 0 and from a job array's
// environment, and `merge`, whose summary equals one unsharded run's byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "batch/options.hpp"
#include "batch_support.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeImage;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

// Seven inputs of several kinds, one of them failing.
std::vector<std::string> someInputs(const TempDir& dir) {
  // The names come back in the order a, c, e, b, d, f, g, which is not sorted, so a test that
  // expects sorted rows has to sort them itself.
  const std::string sample = readFile(HISTSEG_SAMPLE_IMAGE);
  std::vector<std::string> names;
  for (const char* name : {"a.txt", "c.txt", "e.txt"}) {
    writeFile(dir.file(name), sample);
    names.push_back(name);
  }
  makeImage<std::uint8_t>(60, 50, 1, [](int x, int y, int) { return (x * y) % 256; })
      .pngsave(dir.file("b.png").c_str());
  makeImage<std::uint8_t>(40, 90, 3, [](int x, int y, int c) { return (x + y * c) % 256; })
      .pngsave(dir.file("d.png").c_str());
  // The PNG signature followed by junk: recognisable as a PNG by its first bytes but impossible to
  // decode, which makes this the input that gives an error row.
  writeFile(dir.file("f.png"), "\x89PNG\r\n\x1a\n not really");
  writeFile(dir.file("g.txt"), sample.substr(0, sample.size() / 2));
  for (const char* name : {"b.png", "d.png", "f.png", "g.txt"}) names.push_back(name);
  return names;
}

// `head` is taken by value, so the caller's options stay as they were; the inputs follow the
// options.
std::vector<std::string> args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Scheduling, MergedShardsAreOneRunByteForByte) {
  TempDir dir;
  const std::vector<std::string> inputs = someInputs(dir);
  // The exit status is not checked here or for the shards below, because the batch contains an
  // input that fails.
  runTool(kBatch, args({"-q", "-o", "whole"}, inputs), dir.path());
  const std::string csv = readFile(dir.file("whole/summary.csv"));
  const std::string jsonl = readFile(dir.file("whole/summary.jsonl"));
  // Without an error row the byte comparisons below would say nothing about how failures are
  // merged, so the test stops here if there is none.
  ASSERT_NE(csv.find("f.png,error"), std::string::npos);

  // Shards counted from 0 into one directory, merged into it (twice: a merge beside
  // the shards it came from gives the same again).
  for (int i = 0; i < 3; ++i) {
    runTool(kBatch, args({"-q", "--shard-index", std::to_string(i), "--shard-count", "3", "-o", "shared"}, inputs),
            dir.path());
  }
  // In the second round the directory also holds the summary.csv and summary.jsonl of the first
  // merge; they must not be taken for a whole run's summaries, which may not be mixed with shards.
  for (int round = 0; round < 2; ++round) {
    const auto merged = runTool(kBatch, {"merge", "-o", "shared", "shared"}, dir.path());
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(readFile(dir.file("shared/summary.csv")), csv);
    EXPECT_EQ(readFile(dir.file("shared/summary.jsonl")), jsonl);
  }

  // A directory per shard, merged elsewhere: the folders are named from there.
  for (int k = 1; k <= 2; ++k) {
    runTool(kBatch, args({"-q", "--shard", std::to_string(k) + "/2", "-o", "part" + std::to_string(k)}, inputs),
            dir.path());
  }
  // The directories are given in reverse, so the sorted rows checked at the end cannot come from
  // the order of the arguments.
  const auto apart = runTool(kBatch, {"merge", "-q", "-o", "joined", "part2", "part1"}, dir.path());
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_EQ(apart.err, "");
  std::istringstream rows(readFile(dir.file("joined/summary.jsonl")));
  std::vector<std::string> order;
  for (std::string line; std::getline(rows, line);) {
    const json row = json::parse(line);
    order.push_back(row["input"]);
    if (row["status"] == "ok") {
      EXPECT_TRUE(fs::exists(dir.path() / "joined" / row["folder"].get<std::string>() / "result.json"))
          << row["folder"];
      // rfind with position 0 tries only the start of the string, so this tests for a prefix: a
      // folder is named relative to "joined", as in "../part1/...".
      EXPECT_EQ(row["folder"].get<std::string>().rfind("../part", 0), 0u) << row["folder"];
    }
  }
  std::vector<std::string> sorted = inputs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted);
}

TEST(Scheduling, MergeRefusesPartsThatAreNotOneBatch) {
  TempDir dir;
  const std::vector<std::string> inputs = someInputs(dir);
  for (int k = 1; k <= 3; ++k) {
    runTool(kBatch, args({"-q", "--shard", std::to_string(k) + "/3", "-o", "three"}, inputs), dir.path());
  }
  runTool(kBatch, args({"-q", "--shard", "1/2", "-o", "two"}, inputs), dir.path());
  runTool(kBatch, args({"-q", "-o", "whole"}, inputs), dir.path());
  runTool(kBatch, {"-q", "-o", "other", "a.txt"}, dir.path());
  runTool(kBatch, {"-q", "--fit", "crop", "-o", "cropped", "b.png"}, dir.path());
  runTool(kBatch, {"-q", "-o", "squashed", "d.png"}, dir.path());
  fs::create_directories(dir.path() / "empty");
  fs::copy(dir.path() / "three", dir.path() / "gap", fs::copy_options::recursive);
  fs::remove(dir.path() / "gap/summary-shard-2-of-3.jsonl");
  // A row whose limits hold a null: no row the tool writes, and no CSV record to make.
  fs::copy(dir.path() / "other", dir.path() / "damaged", fs::copy_options::recursive);
  std::string line = readFile((dir.path() / "damaged/summary.jsonl").string());
  line.replace(line.find("\"limits\":["), 10, "\"limits\":[null,");
  writeFile((dir.path() / "damaged/summary.jsonl").string(), line);

  struct Case {
    std::vector<std::string> dirs;
    const char* message;
  };
  const Case cases[] = {
      {{"gap"}, "shard 2 of 3 is missing: no summary-shard-2-of-3.jsonl"},
      {{"three", "two"}, "shards of different counts"},
      {{"three", "three"}, "is given twice"},
      {{"whole", "other"}, "a.txt is listed twice, in whole and other"},
      {{"cropped", "squashed"}, "mixed settings"},
      {{"empty"}, "empty holds no summary of histseg-batch"},
      {{"three", "whole"}, "shard summaries and whole runs' summaries are mixed"},
      {{"damaged"}, "damaged/summary.jsonl: line 1 is not a summary row"},
  };
  for (const Case& c : cases) {
    const auto run = runTool(kBatch, args({"merge", "-o", "out"}, c.dirs), dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.message;
  }
  EXPECT_EQ(runTool(kBatch, {"merge", "-o", "out"}, dir.path()).status, 2);  // no DIR
  EXPECT_EQ(runTool(kBatch, {"merge", "three"}, dir.path()).status, 2);      // no -o
}

TEST(Scheduling, ShardNamesAreZeroPaddedAndEveryShardIsNeeded) {
  const std::tuple<std::size_t, std::size_t, const char*> tags[] = {
      {3, 12, "03-of-12"}, {12, 12, "12-of-12"}, {1, 1, "1-of-1"}, {7, 100, "007-of-100"},
      {100, 100, "100-of-100"}, {9, 10, "09-of-10"}};
  for (const auto& [k, n, tag] : tags) EXPECT_EQ(shardTag(k, n), tag) << k << "/" << n;

  TempDir dir;
  const std::vector<std::string> inputs = someInputs(dir);
  runTool(kBatch, args({"-q", "-o", "whole"}, inputs), dir.path());
  // Twelve shards of seven inputs: some are empty, and each writes its summaries.
  for (int k = 1; k <= 12; ++k) {
    runTool(kBatch, args({"-q", "--shard", std::to_string(k) + "/12", "-o", "twelve"}, inputs),
            dir.path());
  }
  EXPECT_TRUE(fs::exists(dir.path() / "twelve/summary-shard-03-of-12.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "twelve/summary-shard-03-of-12.jsonl"));
  EXPECT_TRUE(fs::exists(dir.path() / "twelve/.histseg-batch-shard-03-of-12.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "twelve/summary-shard-3-of-12.csv"));
  const auto merged = runTool(kBatch, {"merge", "-q", "-o", "twelve", "twelve"}, dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(readFile(dir.file("twelve/summary.csv")), readFile(dir.file("whole/summary.csv")));

  // The first or the last shard missing is refused like any other.
  for (const char* gone : {"01", "12"}) {
    const fs::path copy = dir.path() / (std::string("without-") + gone);
    fs::copy(dir.path() / "twelve", copy, fs::copy_options::recursive);
    fs::remove(copy / "summary.jsonl");
    fs::remove(copy / "summary.csv");
    fs::remove(copy / (std::string("summary-shard-") + gone + "-of-12.jsonl"));
    const auto run = runTool(kBatch, {"merge", "-o", "out", copy.filename().string()}, dir.path());
    EXPECT_EQ(run.status, 1) << gone;
    EXPECT_EQ(run.err, "histseg-batch merge: shard " + std::to_string(std::stoi(gone)) +
                           " of 12 is missing: no summary-shard-" + gone +
                           "-of-12.jsonl in the directories given; nothing written\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

TEST(Scheduling, ShardFromAJobArraysEnvironment) {
  TempDir dir;
  const std::vector<std::string> inputs = someInputs(dir);
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* summary;
  };
  // The file names count shards from 1. SLURM's index is taken relative to its minimum: 3 - 1 = 2
  // from 0, so shard 3. The other two count from 0: 0 gives shard 1, and 3 gives shard 4.
  const Case cases[] = {
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, "summary-shard-3-of-4.csv"},
      {{{"JOB_COMPLETION_INDEX", "0"}}, "summary-shard-1-of-4.csv"},
      {{{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}}, "summary-shard-4-of-4.csv"},
  };
  const char* all[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "JOB_COMPLETION_INDEX",
                       "AWS_BATCH_JOB_ARRAY_INDEX"};
  // The tests may themselves run inside a job array, whose variables would otherwise decide the
  // shard.
  for (const char* name : all) ::unsetenv(name);
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    const auto run = runTool(kBatch, args({"-q", "--shard", "auto/4", "-o", "out"}, inputs), dir.path());
    // Cleared before the next case, so that each run sees one scheduler's variables, and the last
    // run below sees none.
    for (const char* name : all) ::unsetenv(name);
    // Status 1 is allowed, since the shard may hold the failing input; only a usage error would
    // mean that the index was not understood.
    EXPECT_NE(run.status, 2) << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "out" / c.summary)) << c.summary;
  }
  const auto none = runTool(kBatch, args({"--shard", "auto/4", "-o", "none"}, inputs), dir.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no job array index in the environment"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST(Scheduling, EachImagesTimeAndThePeakMemoryAreRecorded) {
  TempDir dir;
  writeFile(dir.file("a.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  // Run without -q, because the closing line checked below is read from standard error.
  const auto run = runTool(kBatch, {"-o", "out", "a.txt"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json timing = json::parse(readFile(dir.file("out/a/manifest.json")))["timing"];
  // A missing "timing" key gives null here, not an object, so the test stops before looking up
  // fields in it.
  ASSERT_TRUE(timing.is_object());
  EXPECT_GE(timing["wall_seconds"].get<double>(), 0.0);
  EXPECT_LT(timing["wall_seconds"].get<double>(), 600.0);
  // Any process of the tool holds its libraries and a worker: more than a megabyte.
  EXPECT_GT(timing["peak_rss_bytes"].get<std::uint64_t>(), 1u << 20);
  // The pattern ends with the newline and the end of the text, so these figures must be the last
  // thing printed: one decimal for the memory, two for the seconds.
  const std::regex closing(R"(; peak memory [0-9]+\.[0-9] MB, longest image [0-9]+\.[0-9]{2} s\n$)");
  EXPECT_TRUE(std::regex_search(run.err, closing)) << run.err;
}

}  // namespace
}  // namespace histseg::batch
