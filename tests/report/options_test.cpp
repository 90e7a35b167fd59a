/*
 * Feeds command lines to parseArguments and compares the options it fills in or the message it
 * returns. Two parameterised suites share the helper parse: one for accepted lines, one for
 * refused ones. The last tests cover the version and usage texts. No file is opened, so the
 * directories named here need not exist.
 */
#include "report/options.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "histseg/histseg.hpp"

namespace histseg::report {
namespace {

// Ends with the separator, so the expected report path is this text with the file name appended.
const std::string kDefault = "/usr/share/histseg/";

ParsedArguments parse(std::vector<const char*> args) {
  // The parser expects the program's name first, as in main. `args` is a copy, so the test case
  // itself does not change, and data() is taken only after the insertion, which may move the
  // elements.
  args.insert(args.begin(), "histseg-report");
  return parseArguments(static_cast<int>(args.size()), args.data(), kDefault);
}

struct GoodCase {
  std::vector<const char*> args;
  std::string dataDir;
  std::string output;
  bool help;
};

void PrintArgs(const std::vector<const char*>& args, std::ostream* os) {
  *os << "[";
  for (const char* a : args) *os << " '" << a << "'";
  *os << " ]";
}

// GoogleTest finds this by argument-dependent lookup and prints the command line of a failing case
// instead of its raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { PrintArgs(c.args, os); }

class ReportOptionsGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ReportOptionsGood, FillsTheDefaultsAndTheSeparator) {
  const GoodCase& c = GetParam();
  const ParsedArguments p = parse(c.args);
  // Stops at a refused line, so the options are compared only when parsing succeeded.
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.dataDir, c.dataDir);
  EXPECT_EQ(p.options.output, c.output);
  EXPECT_EQ(p.options.help, c.help);
}

// Without -o the report goes into the data directory in use, so {"data"} gives data/report.html;
// with -o the path is taken as written and not joined to the directory. After "--" a leading dash
// belongs to a name. Asking for help still fills in the paths.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportOptionsGood,
    ::testing::Values(GoodCase{{}, kDefault, kDefault + "report.html", false},
                      GoodCase{{"data"}, "data/", "data/report.html", false},
                      GoodCase{{"/tmp/x/"}, "/tmp/x/", "/tmp/x/report.html", false},
                      GoodCase{{"-o", "out.html"}, kDefault, "out.html", false},
                      GoodCase{{"--output", "a/b.html", "d"}, "d/", "a/b.html", false},
                      GoodCase{{"d", "--output=r.html"}, "d/", "r.html", false},
                      GoodCase{{"-or.html"}, kDefault, "r.html", false},
                      GoodCase{{"--", "-odd-dir"}, "-odd-dir/", "-odd-dir/report.html", false},
                      GoodCase{{"d", "--help"}, "d/", "d/report.html", true},
                      GoodCase{{"-h"}, kDefault, kDefault + "report.html", true}));

struct BadCase {
  std::vector<const char*> args;
  std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { PrintArgs(c.args, os); }

class ReportOptionsBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ReportOptionsBad, SaysWhatIsWrong) {
  const BadCase& c = GetParam();
  EXPECT_EQ(parse(c.args).error, c.message);
}

// "--output=" counts as an option without a value, the same as a bare "--output" at the end. An
// empty positional argument is a different case with its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportOptionsBad,
    ::testing::Values(BadCase{{"-x"}, "The following argument was not expected: -x"},
                      BadCase{{"--verbose"}, "The following argument was not expected: --verbose"},
                      BadCase{{"-o"}, "--output: 1 required TEXT missing"},
                      BadCase{{"d", "--output"}, "--output: 1 required TEXT missing"},
                      BadCase{{"-o", "a", "-o", "b"}, "the report file is given more than once"},
                      BadCase{{"--output="}, "--output: 1 required TEXT missing"},
                      BadCase{{"a", "b"}, "only one data directory may be given"},
                      BadCase{{""}, "the data directory name is empty"}));

TEST(ReportOptions, VersionIsTheLibrarys) {
  const ParsedArguments p = parse({"--version"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.version);
  // The text carries its own line end, so a caller can print it as it is.
  EXPECT_EQ(versionText(), std::string("histseg-report ") + histseg::version() + "\n");
}

TEST(ReportOptions, UsageNamesTheDefaultDirectoryAndTheFilesWritten) {
  const std::string text = usage(kDefault);
  EXPECT_NE(text.find("Usage: histseg-report [DATA_DIR] [-o FILE]"), std::string::npos);
  EXPECT_NE(text.find(kDefault), std::string::npos);
  for (const char* name : {"blood_cells.png", "blood_cells1.png", "out.csv", "blood_cells1.txt"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace histseg::report
