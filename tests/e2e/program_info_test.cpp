// --help and --version of the real executable, which must print and touch no file,
// while every other argument is still ignored; and the installed build of histseg,
// whose data directory is $HISTSEG_DATA_DIR or else the working directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "local_run.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

namespace fs = std::filesystem;
using testing::LocalRun;
using testing::StdinKind;
using testing::StdoutKind;
using testing::TempDir;

constexpr char kDataDir[] = HISTSEG_LOCAL_DATA_DIR;
const fs::path kSampleGolden = fs::path(HISTSEG_GOLDEN_DIR) / "sample";
const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};

// Every file under `dir` with its bytes and time of last change.
struct Entry {
  std::string bytes;
  fs::file_time_type changed;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> snapshot(const fs::path& dir) {
  std::map<std::string, Entry> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), dir).string()] = {testing::readFile(e.path().string()),
                                                   e.last_write_time()};
  }
  return files;
}

// A working directory whose data directory holds the sample and the outputs of an
// earlier run, so that a run that wrote anything would show.
void arrangeSample(const fs::path& data) {
  fs::create_directories(data);
  fs::copy_file(HISTSEG_GOLDEN_SAMPLE, data / kInputFile);
  for (const char* name : kOutputs) fs::copy_file(kSampleGolden / name, data / name);
}

struct InfoCase {
  const char* label;
  std::vector<std::string> args;
  bool help;  // else --version
};

const InfoCase kInfoCases[] = {
    {"help", {"--help"}, true},
    {"version", {"--version"}, false},
    {"help_after_other_words", {"x", "-q", "--help"}, true},
    {"help_wins_over_version", {"--version", "--help"}, true},
    {"version_among_ignored_words", {"--verbose", "--version", "data"}, false},
};

class ProgramInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ProgramInfo, PrintsAndTouchesNoFile) {
  const InfoCase& c = GetParam();
  TempDir work;
  fs::create_directory(work.path() / testing::kTmpName);
  arrangeSample(work.path() / kDataDir);
  const auto before = snapshot(work.path() / kDataDir);

  // Closed standard input: a run that went ahead would not wait for keys either.
  const LocalRun run =
      testing::runIn(HISTSEG_LOCAL_EXE, work.path(), StdinKind::Closed, StdoutKind::File, {}, c.args);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  if (c.help) {
    EXPECT_EQ(run.out.rfind("Usage: histseg\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("HISTSEG_DATA_DIR"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DATA_DIR of this histseg: " + std::string(kDataDir) + "\n"),
              std::string::npos)
        << run.out;
  } else {
    EXPECT_EQ(run.out, std::string("histseg ") + version() + "\n");
  }
  EXPECT_EQ(snapshot(work.path() / kDataDir), before);
  EXPECT_TRUE(fs::is_empty(work.path() / testing::kTmpName));
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramInfo, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The run of `exe` from `work` must be the sample's golden run, its four outputs
// written into `data`.
void expectSampleRun(const LocalRun& run, const fs::path& data) {
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(std::to_string(run.status) + "\n", testing::readFile((kSampleGolden / "status").string()));
  EXPECT_TRUE(run.out == testing::readFile((kSampleGolden / testing::kStdoutName).string()))
      << "the trace differs from tests/golden/sample";
  EXPECT_EQ(run.err, testing::readFile((kSampleGolden / testing::kStderrName).string()));
  for (const char* name : kOutputs) {
    EXPECT_TRUE(testing::readFile((data / name).string()) ==
                testing::readFile((kSampleGolden / name).string()))
        << name;
  }
}

TEST(ProgramInfo, OtherArgumentsAreIgnoredAsBefore) {
  TempDir work;
  fs::create_directory(work.path() / testing::kTmpName);
  fs::create_directories(work.path() / kDataDir);
  fs::copy_file(HISTSEG_GOLDEN_SAMPLE, work.path() / kDataDir / kInputFile);
  const LocalRun run = testing::runIn(HISTSEG_LOCAL_EXE, work.path(), StdinKind::EndOfFile,
                                      StdoutKind::File, {}, {"-h", "--helpme", "-version"});
  expectSampleRun(run, work.path() / kDataDir);
}

// The installed build, run in `work` with HISTSEG_DATA_DIR set to `dataDir` (or
// unset, for null).
LocalRun runInstalled(const fs::path& work, const std::vector<std::string>& args,
                      const char* dataDir) {
  if (dataDir == nullptr) {
    ::unsetenv("HISTSEG_DATA_DIR");
  } else {
    ::setenv("HISTSEG_DATA_DIR", dataDir, 1);
  }
  LocalRun run =
      testing::runIn(HISTSEG_INSTALLED_EXE, work, StdinKind::EndOfFile, StdoutKind::File, {}, args);
  ::unsetenv("HISTSEG_DATA_DIR");
  return run;
}

TEST(InstalledProgram, TakesTheDataDirectoryFromTheEnvironment) {
  TempDir work;
  fs::create_directory(work.path() / testing::kTmpName);
  const fs::path data = work.path() / "images";
  fs::create_directory(data);
  fs::copy_file(HISTSEG_GOLDEN_SAMPLE, data / kInputFile);
  // Without the trailing separator too.
  expectSampleRun(runInstalled(work.path(), {}, data.c_str()), data);
  EXPECT_FALSE(fs::exists(work.path() / kRawHistFile));
}

TEST(InstalledProgram, WorksInTheWorkingDirectoryWithoutTheVariable) {
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    TempDir work;
    fs::create_directory(work.path() / testing::kTmpName);
    fs::copy_file(HISTSEG_GOLDEN_SAMPLE, work.path() / kInputFile);
    expectSampleRun(runInstalled(work.path(), {}, unset), work.path());
  }
}

TEST(InstalledProgram, NamesItsDataDirectoryInTheHelp) {
  TempDir work;
  fs::create_directory(work.path() / testing::kTmpName);
  const LocalRun named = runInstalled(work.path(), {"--help"}, "/srv/scans");
  EXPECT_EQ(named.status, 0);
  EXPECT_NE(named.out.find("DATA_DIR of this histseg: /srv/scans/\n"), std::string::npos)
      << named.out;
  const LocalRun unnamed = runInstalled(work.path(), {"--help"}, nullptr);
  EXPECT_NE(unnamed.out.find("DATA_DIR of this histseg: ./\n"), std::string::npos) << unnamed.out;
  EXPECT_EQ(runInstalled(work.path(), {"--version"}, nullptr).out,
            std::string("histseg ") + version() + "\n");
}

}  // namespace
}  // namespace histseg
