// The real executable, built for the test data directory, run with no keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/pipeline.hpp"
#include "support/capture_console.hpp"
#include "support/fixture_image.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CapturedRun;
using testing::fixtureImage;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The real executable, built for the test data directory, with no standard input.
class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is fixed at build time and shared by these tests, so it is emptied before each
    // one; two running at once would delete each other's files.
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
  }
  // File names are appended directly, so the macro's value has to end in a path separator.
  const std::string dataDir = HISTSEG_E2E_DIR;
  TempDir scratch;
};

TEST_F(Executable, RunsToTheEndWithStandardInputAtEndOfFile) {
  writeFile(dataDir + "blood_cells.txt", fixtureImage());
  const auto result = testing::runProcess(HISTSEG_E2E_EXE, "</dev/null", scratch);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // The same trace and files as the run in process.
  TempDir dir;
  writeFile(dir.file("blood_cells.txt"), fixtureImage());
  CapturedRun captured;
  ASSERT_EQ(testing::runWholePipeline(captured.console, dir.dirText().c_str()), 0);
  // The two runs use different directories, so this equality also requires that standard output
  // never contains the data path.
  EXPECT_EQ(result.out, captured.console.out);
  for (const char* name : {"out.csv", "out1.csv", "out2.csv", "blood_cells1.txt"}) {
    EXPECT_EQ(readFile(dataDir + name), readFile(dir.file(name))) << name;
  }
}

TEST_F(Executable, MissingInputExitsWithStatusOneAndNothingOnStandardOutput) {
  const auto result = testing::runProcess(HISTSEG_E2E_EXE, "</dev/null", scratch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(dataDir + "blood_cells.txt"), std::string::npos) << result.err;
  // SetUp left the directory empty, so an out.csv here could only come from this run.
  EXPECT_FALSE(std::filesystem::exists(dataDir + "out.csv"));
}

TEST_F(Executable, UnopenableOutputEndsWithStatusOne) {
  writeFile(dataDir + "blood_cells.txt", fixtureImage());
  // A directory already holding the output's name makes opening it for writing fail, even for a
  // user whom permission bits would not stop.
  std::filesystem::create_directory(dataDir + "blood_cells1.txt");
  const auto result = testing::runProcess(HISTSEG_E2E_EXE, "</dev/null", scratch);
  EXPECT_EQ(result.status, 1);
  const std::string tail = "Fisierul nu poate fi deschis\n";
  // Output shorter than the tail would wrap the unsigned subtraction below and make substr throw,
  // so the test stops here instead.
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_NE(result.err.find(dataDir + "blood_cells1.txt"), std::string::npos) << result.err;
  // The failed open costs only its own file; out2.csv is still written.
  EXPECT_TRUE(std::filesystem::is_regular_file(dataDir + "out2.csv"));
}

}  // namespace
}  // namespace histseg
