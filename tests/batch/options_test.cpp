// The command line: values, defaults and the refusals with status 2.
#include "batch/command_line.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace histseg::batch {
namespace {

// An empty status means the command line was accepted and options can be read. A value is the exit
// status to end with: 0 after help or version, kUsageStatus after a refusal.
struct Parsed {
  std::optional<int> status;
  Options options;
  std::string out, err;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "histseg-batch");
  Parsed p;
  CommandLine line;
  p.status = parseCommandLine(static_cast<int>(args.size()), args.data(), line, p.out, p.err);
  p.options = line.options;
  return p;
}

TEST(Options, Defaults) {
  const Parsed p = parse({"a.png"});
  // This asks whether a status is present, not whether it is zero: a status of 0 would fail here
  // too.
  ASSERT_FALSE(p.status);
  EXPECT_EQ(p.options.inputs, std::vector<std::string>{"a.png"});
  EXPECT_EQ(p.options.outDir, "histseg-out");
  // Only the lower bound is checked, so the default may differ between machines.
  EXPECT_GE(p.options.jobs, 1u);
  EXPECT_FALSE(p.options.sharded);
  EXPECT_EQ(p.options.fit, Fit::Squash);
  // The shift is done in 64 bits because 2^31 = 2147483648 is one more than a 32-bit signed int
  // holds.
  EXPECT_EQ(p.options.maxPixels, std::uint64_t{1} << 31);
  EXPECT_FALSE(p.options.trace || p.options.report || p.options.force || p.options.quiet ||
               p.options.recursive);
}

TEST(Options, EveryOption) {
  // Short and long spellings are mixed, and a lone "-" has to come through as an input, in its
  // place between the others.
  const Parsed p = parse({"-o", "res", "-j", "3", "--shard", "2/5", "--trace", "--report",
                          "--force", "--quiet", "-r", "--fit", "crop", "--max-pixels", "1000",
                          "a.png", "-", "dir"});
  ASSERT_FALSE(p.status) << p.err;
  EXPECT_EQ(p.options.outDir, "res");
  EXPECT_EQ(p.options.jobs, 3u);
  EXPECT_TRUE(p.options.sharded);
  // The index is kept counting from 1, as typed: 2/5 gives 2.
  EXPECT_EQ(p.options.shardIndex, 2u);
  EXPECT_EQ(p.options.shardCount, 5u);
  EXPECT_TRUE(p.options.trace && p.options.report && p.options.force && p.options.quiet &&
              p.options.recursive);
  EXPECT_EQ(p.options.fit, Fit::Crop);
  EXPECT_EQ(p.options.maxPixels, 1000u);
  EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"a.png", "-", "dir"}));
}

TEST(Options, BadCommandLinesExitWithTwo) {
  // Every row but the first names an input, so a missing input can't be what gets it refused. Keep
  // that in new rows.
  const std::vector<std::vector<const char*>> bad = {
      {},                              // no input
      {"--bogus", "a.png"},            // unknown option
      {"-j", "0", "a.png"},            // no worker
      {"-j", "many", "a.png"},
      {"--shard", "0/3", "a.png"},     // K counts from 1
      {"--shard", "4/3", "a.png"},
      {"--shard", "3", "a.png"},
      {"--shard", "a/b", "a.png"},
      {"--shard", "1/0", "a.png"},
      {"--shard", "-1/3", "a.png"},
      {"--fit", "stretch", "a.png"},
      {"--max-pixels", "0", "a.png"},
      {"--max-pixels", "-5", "a.png"},
      {"-o", "", "a.png"},
      {"--shard-index", "3", "--shard-count", "3", "a.png"},  // I counts from 0
      {"--shard-index", "0", "a.png"},                        // one without the other
      {"--shard-count", "4", "a.png"},
      {"--shard-index", "0", "--shard-count", "0", "a.png"},
      {"--shard", "1/2", "--shard-index", "0", "--shard-count", "2", "a.png"},
      {"--shard", "auto/0", "a.png"},
      {"--shard", "auto/x", "a.png"},
  };
  for (const auto& args : bad) {
    const Parsed p = parse(args);
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    // An assertion, since the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(p.status) << line;
    EXPECT_EQ(*p.status, kUsageStatus) << line;
    // Searching backwards from position 0 can match only at the start, so 0 means the message
    // begins with the prefix.
    EXPECT_EQ(p.err.rfind("histseg-batch: ", 0), 0u) << line << ": " << p.err;
    EXPECT_TRUE(p.out.empty()) << line;
  }
}

TEST(Options, HelpAndVersionExitWithZero) {
  // No input is given here, which alone would be refused with kUsageStatus, so help must win over
  // that check.
  const Parsed help = parse({"--help"});
  ASSERT_TRUE(help.status);
  EXPECT_EQ(*help.status, 0);
  EXPECT_NE(help.out.find("--shard"), std::string::npos);
  EXPECT_NE(help.out.find("K counts from 1"), std::string::npos);
  const Parsed version = parse({"--version"});
  ASSERT_TRUE(version.status);
  EXPECT_EQ(*version.status, 0);
  EXPECT_EQ(version.out.rfind("histseg-batch ", 0), 0u);
}

TEST(Options, ShardText) {
  std::size_t k = 0, n = 0;
  EXPECT_TRUE(parseShard("1/1", k, n));
  EXPECT_TRUE(parseShard("12/40", k, n));
  EXPECT_EQ(k, 12u);
  EXPECT_EQ(n, 40u);
  // Near misses of digits, slash, digits. A sign, a leading space or trailing text must be
  // refused, though a lenient number conversion such as strtoul would let them pass.
  for (const char* bad : {"", "/", "1/", "/2", "1//2", "+1/2", "1/2/3", "1.0/2", " 1/2"}) {
    EXPECT_FALSE(parseShard(bad, k, n)) << bad;
  }
}

TEST(Options, ShardIndexFromZero) {
  // Both ends of the range: index 0 of 16 becomes shard 1 and index 15 becomes shard 16.
  for (const auto& [args, k] : std::vector<std::pair<std::vector<const char*>, std::size_t>>{
           {{"--shard-index", "0", "--shard-count", "16", "a.png"}, 1},
           {{"--shard-index", "15", "--shard-count", "16", "a.png"}, 16}}) {
    const Parsed p = parse(args);
    ASSERT_FALSE(p.status) << p.err;
    EXPECT_TRUE(p.options.sharded);
    EXPECT_EQ(p.options.shardIndex, k);
    EXPECT_EQ(p.options.shardCount, 16u);
  }
}

TEST(Options, ShardFromTheSchedulersEnvironment) {
  using Env = std::map<std::string, std::string>;
  // The lambda captures nothing and gets its map through the context pointer, so the process's
  // real environment is not touched. An unset name gives null, a set but empty one "". The
  // returned text belongs to the map, which must outlive its use.
  const EnvLookup lookup = [](const char* name, void* context) -> const char* {
    const Env& env = *static_cast<const Env*>(context);
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  struct Case {
    Env env;
    std::size_t count;
    std::size_t index;    // 1-based; 0 for a refusal
    const char* message;  // part of the refusal
  };
  // With Slurm the shard is ID - MIN + 1, so ID 7 with MIN 0 gives 8, and ID 16 with MIN 1 gives
  // 16. The other two variables count from 0, so 3 gives 4.
  const Case cases[] = {
      // Slurm numbers the tasks as the array was given (--array=1-16, or 0-15).
      {{{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 16, 1, ""},
      {{{"SLURM_ARRAY_TASK_ID", "16"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 16, 16, ""},
      {{{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, 16, 8, ""},
      {{{"JOB_COMPLETION_INDEX", "0"}}, 4, 1, ""},
      {{{"AWS_BATCH_JOB_ARRAY_INDEX", "3"}}, 4, 4, ""},
      // The same index from two schedulers' variables is no conflict.
      {{{"JOB_COMPLETION_INDEX", "2"}, {"AWS_BATCH_JOB_ARRAY_INDEX", "2"}}, 4, 3, ""},
      {{}, 4, 0, "no job array index in the environment"},
      {{{"JOB_COMPLETION_INDEX", ""}}, 4, 0, "no job array index"},
      {{{"JOB_COMPLETION_INDEX", "4"}}, 4, 0, "task index 4 (from JOB_COMPLETION_INDEX, counting from 0) is not below the shard count 4"},
      {{{"JOB_COMPLETION_INDEX", "-1"}}, 4, 0, "JOB_COMPLETION_INDEX is not a task index: -1"},
      {{{"SLURM_ARRAY_TASK_ID", "3"}}, 4, 0, "SLURM_ARRAY_TASK_MIN"},
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "5"}}, 8, 0, "SLURM_ARRAY_TASK_MIN"},
      {{{"JOB_COMPLETION_INDEX", "1"}, {"AWS_BATCH_JOB_ARRAY_INDEX", "2"}}, 4, 0, "different task indexes"},
  };
  for (const Case& c : cases) {
    std::size_t index = 0;
    std::string error;
    // A copy, because the context is a pointer to non-const and the case is const.
    Env env = c.env;
    const bool ok = shardFromEnvironment(c.count, lookup, &env, index, error);
    // Accepted indexes start at 1, which leaves 0 free to mark a refusal.
    EXPECT_EQ(ok, c.index != 0) << error;
    if (ok) {
      EXPECT_EQ(index, c.index);
    } else {
      // An empty message is found in any text, so a wrongly refused case shows up in the check of
      // ok above, not here.
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace histseg::batch
