// The command line: values, defaults and the refusals with status 2.
#include "batch/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace histseg::batch {
namespace {

struct Parsed {
  std::optional<int> status;
  Options options;
  std::string out, err;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "histseg-batch");
  Parsed p;
  p.status = parseOptions(static_cast<int>(args.size()), args.data(), p.options, p.out, p.err);
  return p;
}

TEST(Options, Defaults) {
  const Parsed p = parse({"a.png"});
  ASSERT_FALSE(p.status);
  EXPECT_EQ(p.options.inputs, std::vector<std::string>{"a.png"});
  EXPECT_EQ(p.options.outDir, "histseg-out");
  EXPECT_GE(p.options.jobs, 1u);
  EXPECT_FALSE(p.options.sharded);
  EXPECT_EQ(p.options.fit, Fit::Squash);
  EXPECT_EQ(p.options.maxPixels, std::uint64_t{1} << 31);
  EXPECT_FALSE(p.options.trace || p.options.report || p.options.force || p.options.quiet ||
               p.options.recursive);
}

TEST(Options, EveryOption) {
  const Parsed p = parse({"-o", "res", "-j", "3", "--shard", "2/5", "--trace", "--report",
                          "--force", "--quiet", "-r", "--fit", "crop", "--max-pixels", "1000",
                          "a.png", "-", "dir"});
  ASSERT_FALSE(p.status) << p.err;
  EXPECT_EQ(p.options.outDir, "res");
  EXPECT_EQ(p.options.jobs, 3u);
  EXPECT_TRUE(p.options.sharded);
  EXPECT_EQ(p.options.shardIndex, 2u);
  EXPECT_EQ(p.options.shardCount, 5u);
  EXPECT_TRUE(p.options.trace && p.options.report && p.options.force && p.options.quiet &&
              p.options.recursive);
  EXPECT_EQ(p.options.fit, Fit::Crop);
  EXPECT_EQ(p.options.maxPixels, 1000u);
  EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"a.png", "-", "dir"}));
}

TEST(Options, BadCommandLinesExitWithTwo) {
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
  };
  for (const auto& args : bad) {
    const Parsed p = parse(args);
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    ASSERT_TRUE(p.status) << line;
    EXPECT_EQ(*p.status, kUsageStatus) << line;
    EXPECT_EQ(p.err.rfind("histseg-batch: ", 0), 0u) << line << ": " << p.err;
    EXPECT_TRUE(p.out.empty()) << line;
  }
}

TEST(Options, HelpAndVersionExitWithZero) {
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
  for (const char* bad : {"", "/", "1/", "/2", "1//2", "+1/2", "1/2/3", "1.0/2", " 1/2"}) {
    EXPECT_FALSE(parseShard(bad, k, n)) << bad;
  }
}

}  // namespace
}  // namespace histseg::batch
