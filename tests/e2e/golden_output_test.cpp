// The executable's whole output on fixed inputs, byte for byte: the trace, the error
// lines, the exit status and the four output files of every fixture of
// golden/fixtures.hpp against the files committed in tests/golden/<fixture>/.
// An intended change of the output is committed with tests/golden/regenerate.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "golden/fixtures.hpp"
#include "histseg/constants.hpp"
#include "local_run.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

namespace fs = std::filesystem;
using golden::Fixture;
using testing::LocalRun;

const fs::path kGoldenDir = HISTSEG_GOLDEN_DIR;
constexpr char kDataDir[] = HISTSEG_LOCAL_DATA_DIR;
constexpr char kStatusName[] = "status";
const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};

// Printable text of at most `room` bytes of `s` from `at`.
std::string excerpt(const std::string& s, std::size_t at, std::size_t room) {
  std::string text;
  for (std::size_t k = at; k < s.size() && k < at + room; ++k) {
    const auto ch = static_cast<unsigned char>(s[k]);
    if (ch == '\t') {
      text += "\\t";
    } else if (ch == '\r') {
      text += "\\r";
    } else if (ch == '\n') {
      text += "\\n";
    } else if (ch < 0x20 || ch >= 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[ch >> 4];
      text += kHex[ch & 15];
    } else {
      text += static_cast<char>(ch);
    }
  }
  return text;
}

// Empty when the texts are equal; otherwise where they first differ: the line and
// column, and both texts from a little before that point (a trace line may be
// hundreds of kilobytes long).
std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(diff.first - actual.begin());
  const std::size_t line = 1 + static_cast<std::size_t>(
                                   std::count(actual.begin(), actual.begin() + static_cast<long>(at), '\n'));
  const std::size_t lineStart = at == 0 ? 0 : actual.rfind('\n', at - 1) + 1;
  const std::size_t from = std::max(lineStart, at >= 40 ? at - 40 : 0);
  std::ostringstream os;
  os << "first difference at line " << line << ", column " << at - lineStart + 1 << " (byte "
     << at << "; " << actual.size() << " bytes, expected " << expected.size() << ")\n"
     << "  expected: ..." << excerpt(expected, from, 120) << "\n"
     << "  actual:   ..." << excerpt(actual, from, 120);
  return os.str();
}

class GoldenOutput : public ::testing::TestWithParam<Fixture> {};

TEST_P(GoldenOutput, MatchesTheCommittedFiles) {
  const Fixture& fixture = GetParam();
  const fs::path expected = kGoldenDir / fixture.name;
  ASSERT_TRUE(fs::is_regular_file(expected / testing::kStdoutName))
      << expected << " holds no expected files; see tests/golden/README.md";

  testing::TempDir work;
  const fs::path data = work.path() / kDataDir;
  fs::create_directories(data);
  fs::create_directory(work.path() / testing::kTmpName);
  const std::string input = fixture.input(HISTSEG_GOLDEN_SAMPLE);
  ASSERT_FALSE(input.empty());
  testing::writeFile((data / kInputFile).string(), input);

  const LocalRun run = testing::runIn(HISTSEG_LOCAL_EXE, work.path(),
                                      testing::StdinKind::EndOfFile, testing::StdoutKind::File);
  ASSERT_FALSE(run.timedOut) << "the run did not end";

  EXPECT_EQ(std::to_string(run.status) + "\n",
            testing::readFile((expected / kStatusName).string()))
      << "exit status";
  const std::string outDiff =
      firstDifference(run.out, testing::readFile((expected / testing::kStdoutName).string()));
  EXPECT_TRUE(outDiff.empty()) << "standard output: " << outDiff;
  const std::string errDiff =
      firstDifference(run.err, testing::readFile((expected / testing::kStderrName).string()));
  EXPECT_TRUE(errDiff.empty()) << "standard error: " << errDiff;
  for (const char* name : kOutputs) {
    const fs::path want = expected / name;
    const fs::path got = data / name;
    if (!fs::exists(want)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(got))) << name << " should not be written";
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(got))) << name << " is missing";
    const std::string diff =
        firstDifference(testing::readFile(got.string()), testing::readFile(want.string()));
    EXPECT_TRUE(diff.empty()) << name << ": " << diff;
  }
  EXPECT_TRUE(testing::readFile((data / kInputFile).string()) == input) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenOutput, ::testing::ValuesIn(golden::fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return std::string(info.param.name);
                         });

// Every fixture has its expected files and every directory of expected files a
// fixture, so that neither a new fixture nor a renamed one goes unchecked.
TEST(GoldenFiles, MatchTheFixturesOneToOne) {
  std::set<std::string> fixtures, directories;
  for (const Fixture& f : golden::fixtures()) fixtures.insert(f.name);
  for (const auto& e : fs::directory_iterator(kGoldenDir)) {
    if (e.is_directory()) directories.insert(e.path().filename().string());
  }
  EXPECT_EQ(directories, fixtures);
}

// The comparison names the line and column of the first difference, also past the
// end of the shorter text.
TEST(GoldenFiles, FirstDifferenceNamesLineAndColumn) {
  struct Row {
    const char* actual;
    const char* expected;
    const char* where;  // expected start of the message; nullptr: no difference
  };
  const Row rows[] = {
      {"a\nb\nc\n", "a\nb\nc\n", nullptr},
      {"a\nbx\nc\n", "a\nby\nc\n", "first difference at line 2, column 2 (byte 3;"},
      {"a\nb\n", "a\nb\nc\n", "first difference at line 3, column 1 (byte 4;"},
      {"a\nb\nc\n", "a\nb\n", "first difference at line 3, column 1 (byte 4;"},
      {"x", "", "first difference at line 1, column 1 (byte 0;"},
  };
  for (const Row& r : rows) {
    const std::string message = firstDifference(r.actual, r.expected);
    if (r.where == nullptr) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message.rfind(r.where, 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace histseg
