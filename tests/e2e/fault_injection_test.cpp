// The real executable under faults it cannot provoke itself: a read that fails part
// way through the input, and a kill at a chosen system call. The faults come from
// support/fault_shim.c, preloaded into the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "local_run.hpp"
#include "shim_run.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

namespace fs = std::filesystem;
using testing::LocalRun;

constexpr char kDataDir[] = HISTSEG_LOCAL_DATA_DIR;
const fs::path kGoldenSample = fs::path(HISTSEG_GOLDEN_DIR) / "sample";
const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};
// The reader takes its input in blocks of this size.
constexpr long kReadBlock = 64 * 1024;

using testing::LoggedCall;
using testing::readLog;
using testing::ScopedEnv;
constexpr const char* kShim = testing::kShim;

// A working directory laid out for the executable, with `input` as its image.
struct Work {
  testing::TempDir dir;
  fs::path data = dir.path() / kDataDir;

  explicit Work(const std::string& input) {
    fs::create_directories(data);
    fs::create_directory(dir.path() / testing::kTmpName);
    testing::writeFile((data / kInputFile).string(), input);
  }
  LocalRun run() const {
    return testing::runIn(HISTSEG_LOCAL_EXE, dir.path(), testing::StdinKind::EndOfFile,
                          testing::StdoutKind::File);
  }
  std::string output(const char* name) const { return testing::readFile((data / name).string()); }
  bool has(const char* name) const { return fs::exists(fs::symlink_status(data / name)); }
};

std::string sample() { return testing::readFile(HISTSEG_GOLDEN_SAMPLE); }

std::string golden(const char* name) { return testing::readFile((kGoldenSample / name).string()); }

// ---- read errors -------------------------------------------------------------------

struct ReadFault {
  const char* name;
  long after;  // bytes of the input delivered before reads fail
  // Standard error, in full. With a complete run the trace and the files are those of
  // a clean run on the first `after` bytes of the input; without, nothing is written.
  const char* err;
  bool completes;
};

std::ostream& operator<<(std::ostream& os, const ReadFault& f) { return os << f.name; }

const ReadFault kReadFaults[] = {
    // Nothing could be read: treated like an input that cannot be opened.
    {"BeforeTheFirstByte", 0, "histseg: cannot read data/blood_cells.txt: Input/output error\n",
     false},
    // The first block arrives whole, the next read fails: the image is what came.
    {"AfterTheFirstBlock", kReadBlock,
     "histseg: error reading data/blood_cells.txt: Input/output error; the image is taken as "
     "read so far\n",
     true},
    // Part of the second block arrives; the cut splits a value, which counts as read.
    {"InsideTheSecondBlock", kReadBlock + 30001,
     "histseg: error reading data/blood_cells.txt: Input/output error; the image is taken as "
     "read so far\n",
     true},
};

class ReadError : public ::testing::TestWithParam<ReadFault> {};

TEST_P(ReadError, ExitsOneAndKeepsWhatWasRead) {
  SKIP_WITHOUT_SHIM();
  const ReadFault& f = GetParam();
  const std::string input = sample();
  ASSERT_GT(input.size(), static_cast<std::size_t>(f.after) + 1) << "the sample is too short";

  Work faulty(input);
  LocalRun run;
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim},
                         {"HISTSEG_FAULT_READ_PATH", kInputFile},
                         {"HISTSEG_FAULT_READ_AFTER", std::to_string(f.after)}});
    run = faulty.run();
  }
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, f.err);
  EXPECT_TRUE(faulty.output(kInputFile) == input) << "the input changed";

  if (!f.completes) {
    EXPECT_EQ(run.out, "");
    for (const char* name : kOutputs) EXPECT_FALSE(faulty.has(name)) << name;
    return;
  }
  // The same input cut where the fault struck, read without any fault.
  Work cut(input.substr(0, static_cast<std::size_t>(f.after)));
  const LocalRun clean = cut.run();
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(run.out == clean.out) << "the trace differs from the run on the bytes read";
  // The whole trace: the last stage's listing of the marks ends it.
  const std::size_t listing = run.out.rfind("\n Intrval gauss: ");
  ASSERT_NE(listing, std::string::npos);
  EXPECT_EQ(run.out.find('\n', listing + 1), std::string::npos)
      << "the trace does not end with the listing of the marks";
  for (const char* name : kOutputs) {
    ASSERT_TRUE(faulty.has(name)) << name;
    EXPECT_TRUE(faulty.output(name) == cut.output(name)) << name;
  }
  // A fault is not a change of the input: the full sample gives other marks.
  EXPECT_FALSE(run.out == golden(testing::kStdoutName));
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadError, ::testing::ValuesIn(kReadFaults),
                         [](const ::testing::TestParamInfo<ReadFault>& info) {
                           return std::string(info.param.name);
                         });

// The descriptor level of the shim, through a program that reads with read(): only
// the file whose path ends with the suffix fails, after the given bytes.
TEST(FaultShim, ReadOnADescriptorFailsAfterTheGivenBytes) {
  SKIP_WITHOUT_SHIM();
  struct Row {
    const char* suffix;
    const char* copied;  // what dd gets through before the fault
    bool fails;
  };
  const Row rows[] = {
      {"image.txt", "0123456", true},
      {"other.txt", "0123456789abcdefghij", false},
  };
  for (const Row& r : rows) {
    testing::TempDir dir;
    const std::string in = dir.file("image.txt");
    const std::string out = dir.file("copy.txt");
    const std::string err = dir.file("err.txt");
    testing::writeFile(in, "0123456789abcdefghij");
    int raw = -1;
    {
      const ScopedEnv env({{"LD_PRELOAD", kShim},
                           {"HISTSEG_FAULT_READ_PATH", r.suffix},
                           {"HISTSEG_FAULT_READ_AFTER", "7"}});
      const std::string command =
          "dd if='" + in + "' of='" + out + "' bs=4 status=none 2>'" + err + "'";
      raw = std::system(command.c_str());
    }
    ASSERT_TRUE(WIFEXITED(raw)) << r.suffix;
    EXPECT_EQ(WEXITSTATUS(raw) != 0, r.fails) << r.suffix;
    EXPECT_EQ(testing::readFile(out), r.copied) << r.suffix;
    EXPECT_EQ(testing::readFile(err).find("Input/output error") != std::string::npos, r.fails)
        << testing::readFile(err);
  }
}

// ---- kills -------------------------------------------------------------------------

// Loaded without a fault, the shim changes nothing, and it numbers the calls it counts.
TEST(FaultShim, WithoutAFaultTheRunIsUnchangedAndItsCallsAreLogged) {
  SKIP_WITHOUT_SHIM();
  Work work(sample());
  const std::string log = work.dir.file("calls.log");
  LocalRun run;
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim}, {"HISTSEG_FAULT_LOG", log}});
    run = work.run();
  }
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == golden(testing::kStdoutName)) << "the trace differs from the sample's";
  for (const char* name : kOutputs) EXPECT_TRUE(work.output(name) == golden(name)) << name;

  const std::vector<LoggedCall> calls = readLog(log);
  ASSERT_FALSE(calls.empty()) << "the shim was not loaded";
  bool touchesSmoothed = false;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].number, static_cast<long>(k + 1));
    touchesSmoothed = touchesSmoothed || calls[k].what.find(kSmoothHistFile) != std::string::npos;
  }
  EXPECT_TRUE(touchesSmoothed) << "no counted call names " << kSmoothHistFile;

  // With a list of names only those calls are counted, numbered from 1 again.
  Work filtered(sample());
  const std::string fwrites = filtered.dir.file("fwrite.log");
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim},
                         {"HISTSEG_FAULT_LOG", fwrites},
                         {"HISTSEG_FAULT_KILL_CALLS", "fwrite,write"}});
    run = filtered.run();
  }
  EXPECT_EQ(run.status, 0);
  const std::vector<LoggedCall> some = readLog(fwrites);
  ASSERT_FALSE(some.empty());
  EXPECT_LT(some.size(), calls.size());
  for (std::size_t k = 0; k < some.size(); ++k) {
    EXPECT_EQ(some[k].number, static_cast<long>(k + 1));
    EXPECT_TRUE(some[k].name == "fwrite" || some[k].name == "write") << some[k].name;
  }
}

// Opens count only when they may create or cut a file, and a mode change counts: a
// run over existing outputs opens a temporary for each and gives it the old file's
// mode, while the input, opened for reading, is not among the calls.
TEST(FaultShim, CountsOpensThatCreateAndModeChanges) {
  SKIP_WITHOUT_SHIM();
  Work work(sample());
  for (const char* name : kOutputs) testing::writeFile((work.data / name).string(), "old\n");
  const std::string log = work.dir.file("calls.log");
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim},
                         {"HISTSEG_FAULT_LOG", log},
                         {"HISTSEG_FAULT_KILL_CALLS",
                          "open,open64,openat,openat64,fopen,fopen64,fchmod"}});
    ASSERT_EQ(work.run().status, 0);
  }
  const std::vector<LoggedCall> calls = readLog(log);
  ASSERT_EQ(calls.size(), 2 * std::size(kOutputs));
  for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
    const std::string temporary = std::string(kDataDir) + "." + kOutputs[i] + ".tmp-";
    const LoggedCall& open = calls[2 * i];
    const LoggedCall& chmod = calls[2 * i + 1];
    EXPECT_EQ(open.name.compare(0, 4, "open"), 0) << open.name;
    EXPECT_EQ(open.what.compare(0, temporary.size(), temporary), 0) << open.what;
    EXPECT_EQ(chmod.name, "fchmod");
    EXPECT_EQ(chmod.what, open.what);
  }
}

// Killed at the first counted call on the smoothed histogram, the run leaves the raw
// histogram complete, has not reached the levelled image, and its trace stops short.
TEST(FaultShim, KillsTheRunAtTheChosenCall) {
  SKIP_WITHOUT_SHIM();
  Work logged(sample());
  const std::string log = logged.dir.file("calls.log");
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim}, {"HISTSEG_FAULT_LOG", log}});
    ASSERT_EQ(logged.run().status, 0);
  }
  long at = 0;
  for (const LoggedCall& c : readLog(log)) {
    if (c.what.find(kSmoothHistFile) != std::string::npos) {
      at = c.number;
      break;
    }
  }
  ASSERT_GT(at, 0) << "no counted call names " << kSmoothHistFile;

  Work killed(sample());
  LocalRun run;
  {
    const ScopedEnv env({{"LD_PRELOAD", kShim}, {"HISTSEG_FAULT_KILL_AT", std::to_string(at)}});
    run = killed.run();
  }
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, -1) << "the run was not killed";
  const std::string full = golden(testing::kStdoutName);
  EXPECT_LT(run.out.size(), full.size());
  EXPECT_TRUE(full.compare(0, run.out.size(), run.out) == 0) << "the trace is not a prefix";
  ASSERT_TRUE(killed.has(kRawHistFile));
  EXPECT_TRUE(killed.output(kRawHistFile) == golden(kRawHistFile));
  EXPECT_FALSE(killed.has(kLevelledFile));
}

}  // namespace
}  // namespace histseg
