// An input that never ends (a link to /dev/zero or /dev/urandom) or that goes on far
// past the image: the reader stops at its bound, the run completes on the image as
// read, says so, and exits 0 as for any surplus input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "local_run.hpp"

namespace histseg::testing {
namespace {

namespace fs = std::filesystem;

struct EndlessCase {
  const char* name;
  const char* device;
  const char* warning;  // the reader's closing warning for this input
};

std::ostream& operator<<(std::ostream& os, const EndlessCase& c) { return os << c.name; }

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInput, EndsAtTheBoundWithTheImageAsRead) {
  const EndlessCase& c = GetParam();
  if (!fs::exists(c.device)) GTEST_SKIP() << "no " << c.device << " here";
  TempDir work;
  fs::create_directory(work.path() / "data");
  fs::create_directory(work.path() / kTmpName);
  fs::create_symlink(c.device, work.path() / "data" / "blood_cells.txt");

  const auto start = std::chrono::steady_clock::now();
  const LocalRun run = runIn(HISTSEG_LOCAL_EXE, work.path(), StdinKind::EndOfFile, StdoutKind::File);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
  // The whole analysis ran: the last listing and every output are there.
  EXPECT_NE(run.out.find("Calcularea histogramei initiale:"), std::string::npos);
  for (const char* name : {"out.csv", "out1.csv", "out2.csv", "blood_cells1.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(work.path() / "data" / name)) << name;
  }
  // Generous for a sanitized build; an unbounded reader never gets here at all.
  EXPECT_LT(seconds, 60.0);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, EndlessInput,
    ::testing::Values(
        // NUL bytes are no whitespace: one endless word, stored as 0 when the bound ends it.
        EndlessCase{"Zero", "/dev/zero", "reading stopped after 64 MiB of input; the rest was ignored"},
        // Random bytes make words enough to fill the image long before the bound.
        EndlessCase{"Random", "/dev/urandom", "values past the 28900 pixels of the image were ignored; reading stopped after 64 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace histseg::testing
