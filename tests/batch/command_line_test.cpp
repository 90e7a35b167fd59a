// The programs' command lines as a user meets them: histseg-batch, each of its
// subcommands and histseg-report answer --help and --version on standard output with
// status 0, and end every usage error alike: the message, the one hint line, status 2.
#include "batch/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_support.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {
namespace {

using testing::ProcessResult;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;
const std::string kHint = "Run with --help for more information.\n";

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A command of a program: the words that pick it, the name its messages carry, a
// complete line of its arguments, its required positional argument, and an option
// whose value can be left out with the complaint about it.
struct Command {
  std::string exe;
  std::vector<std::string> words;
  std::string name;
  std::vector<std::string> complete;
  std::string positional;  // "" when the command needs none
  std::string valued;
  std::string valuedError;
};

std::vector<Command> commands() {
  const std::string noOutput = "--output: 1 required TEXT missing";
  std::vector<Command> all = {
      {kBatch, {}, "histseg-batch", {"a.png"}, "INPUT", "-o", noOutput},
      {kBatch, {"merge"}, "histseg-batch merge", {"-o", "x", "d"}, "DIR", "-o", noOutput},
      {kBatch, {"gallery"}, "histseg-batch gallery", {"d"}, "DIR", "-j",
       "--jobs: 1 required UINT:UINT in [1 - 4096] missing"},
      {kBatch, {"pool"}, "histseg-batch pool", {"a.png"}, "INPUT", "-o", noOutput},
  };
#ifdef HISTSEG_REPORT_EXE
  all.push_back({HISTSEG_REPORT_EXE, {}, "histseg-report", {"d"}, "", "-o", noOutput});
#endif
  return all;
}

std::string versionLine(const Command& c) {
  return c.exe == kBatch ? std::string("histseg-batch ") + histseg::version() + " (libvips " +
                               vips_version_string() + ")\n"
                         : std::string("histseg-report ") + histseg::version() + "\n";
}

TEST(CommandLine, EveryCommandAnswersHelpVersionAndUsageErrorsAlike) {
  TempDir dir;
  for (const Command& c : commands()) {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out;  // standard output exactly, or the start of the help
      std::string err;  // standard error exactly
    };
    const std::string unknown = c.name + ": The following argument was not expected: --bogus\n";
    std::vector<Case> cases = {
        {{"--help"}, 0, "", ""},
        {{"--version"}, 0, versionLine(c), ""},
        // Unknown, alone and beside a complete line; never "... is required".
        {{"--bogus"}, 2, "", unknown + kHint},
        {with({"--bogus"}, c.complete), 2, "", unknown + kHint},
        {{c.valued}, 2, "", c.name + ": " + c.valuedError + "\n" + kHint},
    };
    if (!c.positional.empty()) {
      cases.push_back({{}, 2, "", c.name + ": " + c.positional + " is required\n" + kHint});
    }
    for (const Case& k : cases) {
      const std::vector<std::string> args = with(c.words, k.args);
      std::string line = c.name;
      for (const std::string& a : k.args) line += " " + a;
      const ProcessResult run = runTool(c.exe, args, dir.path());
      EXPECT_EQ(run.status, k.status) << line;
      EXPECT_EQ(run.err, k.err) << line;
      if (!k.args.empty() && k.args[0] == "--help") {
        EXPECT_EQ(run.out.find("Usage: " + c.name), run.out.find("Usage: ")) << line;
        EXPECT_NE(run.out.find("Usage: " + c.name), std::string::npos) << line << run.out;
        EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << line;
      } else {
        EXPECT_EQ(run.out, k.out) << line;
      }
    }
  }
  // None of it wrote anything.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CommandLine, TheHelpOfTheToolNamesItsSubcommands) {
  TempDir dir;
  const ProcessResult help = runTool(kBatch, {"--help"}, dir.path());
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: histseg-batch [OPTIONS] INPUT...\n"
                          "       histseg-batch SUBCOMMAND [OPTIONS] ...\n"),
            std::string::npos)
      << help.out;
  for (const char* sub : {"merge", "gallery", "pool"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(sub) + " "), std::string::npos) << sub;
  }
}

// Refusals found once the whole line is read end the same way.
TEST(CommandLine, RefusalsAfterTheParseEndWithTheHint) {
  struct Case {
    std::vector<const char*> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--shard-index", "3", "--shard-count", "3", "a.png"},
       "histseg-batch: --shard-index 3 must be below --shard-count 3 (it counts from 0)\n"},
      {{"-o", "", "a.png"}, "histseg-batch: the output directory (-o) must not be empty\n"},
      {{"gallery", ""}, "histseg-batch gallery: DIR must not be empty\n"},
      {{"pool", "--histogram", "grid", "--mask", "m.png", "a.png"},
       "histseg-batch: a mask needs the histogram of the image (--histogram image): the "
       "grid's cells mix pixels inside and outside it\n"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "histseg-batch");
    CommandLine line;
    std::string out, err;
    const auto status =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), line, out, err);
    ASSERT_TRUE(status) << c.err;
    EXPECT_EQ(*status, kUsageStatus);
    EXPECT_EQ(err, c.err + kHint);
    EXPECT_EQ(out, "");
  }
}

TEST(CommandLine, TheFirstWordPicksTheCommand) {
  using Kind = CommandLine::Command;
  struct Case {
    std::vector<const char*> args;
    Kind command;
    std::vector<std::string> positionals;  // inputs, or the merge's or gallery's DIRs
  };
  const Case cases[] = {
      {{"a.png"}, Kind::Run, {"a.png"}},
      {{"merge", "-o", "all", "one", "two"}, Kind::Merge, {"one", "two"}},
      {{"gallery", "-j", "3", "out"}, Kind::Gallery, {"out"}},
      {{"pool", "--sums", "-o", "p", "s1.json"}, Kind::Pool, {"s1.json"}},
      // Elsewhere a subcommand's name is an argument like any other.
      {{"-o", "out", "merge", "pool"}, Kind::Run, {"merge", "pool"}},
      {{"a.png", "gallery"}, Kind::Run, {"a.png", "gallery"}},
      {{"merge", "-o", "all", "gallery", "pool"}, Kind::Merge, {"gallery", "pool"}},
      {{"pool", "merge"}, Kind::Pool, {"merge"}},
      {{"gallery", "pool"}, Kind::Gallery, {"pool"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "histseg-batch");
    CommandLine line;
    std::string out, err;
    ASSERT_FALSE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), line, out, err))
        << err;
    EXPECT_EQ(line.command, c.command) << c.args[0];
    switch (c.command) {
      case Kind::Merge:
        EXPECT_EQ(line.merge.dirs, c.positionals);
        EXPECT_EQ(line.merge.outDir, "all");
        break;
      case Kind::Gallery:
        EXPECT_EQ(std::vector<std::string>{line.gallery.dir}, c.positionals);
        break;
      default:
        EXPECT_EQ(line.options.inputs, c.positionals) << c.args[0];
        EXPECT_EQ(line.options.pool, c.command == Kind::Pool);
    }
  }
}

// Directories named after the subcommands, run and merged as a user would.
TEST(CommandLine, InputsNamedAfterSubcommandsAreInputs) {
  TempDir dir;
  const std::string sample = readFile(HISTSEG_SAMPLE_IMAGE);
  for (const char* name : {"merge", "pool"}) {
    std::filesystem::create_directory(dir.path() / name);
    writeFile(dir.path() / name / "a.txt", sample);
  }
  const ProcessResult run = runTool(kBatch, {"-q", "-o", "gallery", "merge", "pool"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string summary = readFile(dir.path() / "gallery" / "summary.csv");
  EXPECT_NE(summary.find("merge/a.txt"), std::string::npos) << summary;
  EXPECT_NE(summary.find("pool/a.txt"), std::string::npos) << summary;
  const ProcessResult merged =
      runTool(kBatch, {"merge", "-q", "-o", "joined", "gallery"}, dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "joined" / "summary.csv"));
}

}  // namespace
}  // namespace histseg::batch
