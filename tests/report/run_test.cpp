/*
 * Calls runReport directly, with an argument list built as main() would get it, and judges it by
 * the returned status, the text for both streams and the files left on disk. ReportRunSample runs
 * the tool once on the sample image, and its tests only read the shared directory, result and
 * page. The other tests that need files make a scratch directory of their own. Pictures are
 * decoded again and compared with the number files the same run wrote, so pixels, files and page
 * must agree. One test lowers a process-wide limit and puts it back before it checks the outcome.
 */
#include "report/run.hpp"
#include "report/options.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "png_decode.hpp"
#include "report/html.hpp"
#include "report/layout.hpp"
#include "report/palette.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace histseg::report {
namespace {

using histseg::testing::decodePng;
using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;

// The streams are kept as strings, so a test can demand an exact text, or none at all, and not
// just search for a part.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Takes args by value, because the program's name is put in front of them. The pointers are only
// borrowed: the strings behind them must outlive the call. The default directory does not exist,
// so a test that names no directory cannot touch real data by accident.
Result run(std::vector<const char*> args, const std::string& defaultDir = "/nonexistent/") {
  args.insert(args.begin(), "histseg-report");
  Result r{0, {}, {}};
  r.status = runReport(static_cast<int>(args.size()), args.data(), defaultDir, r.out, r.err);
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Stops at the first word that is not a number: "1 2 x 3" gives {1, 2}. Callers therefore check
// the count before they index the result.
std::vector<long> numbersOf(const std::string& text) {
  std::vector<long> values;
  std::istringstream in(text);
  long v = 0;
  while (in >> v) values.push_back(v);
  return values;
}

// Inverse of base64 for the test's own use: the alphabet's order is the standard's.
std::vector<std::uint8_t> unbase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Holds for text made of the alphabet and trailing padding only; line breaks are not skipped.
  // Six bits come in with each character and a byte leaves as soon as eight are there. For "TQ==",
  // T is 19 and Q is 16, so the buffer is 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 gives 77,
  // the letter M, and the four bits left over are dropped at the padding.
  std::vector<std::uint8_t> out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Bits already used are never cleared: they move up and out of the unsigned buffer, and the
    // 0xFF mask below keeps them out of the byte.
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The PNG bytes of the <img> with this id.
std::vector<std::uint8_t> embeddedImage(const std::string& html, const std::string& id) {
  // The id must come first in the tag, with src right after it. An image that is not found gives
  // no bytes, which decodePng reports as a failure.
  const std::string tag = "<img id=\"" + id + "\" src=\"data:image/png;base64,";
  const std::size_t start = html.find(tag);
  if (start == std::string::npos) return {};
  const std::size_t from = start + tag.size();
  return unbase64(html.substr(from, html.find('"', from) - from));
}

// The data is static, so one run serves the whole suite. Tests must leave it unchanged, or the
// result of one would depend on which ran before it.
class ReportRunSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new TempDir;
    writeFile(data_->file(kInputFile), histseg::testing::sampleImageText());
    const std::string dir = data_->dirText();
    result_ = new Result(run({dir.c_str()}));
    html_ = new std::string(readFile(data_->file("report.html")));
  }
  static void TearDownTestSuite() {
    delete html_;
    delete result_;
    delete data_;
  }

  static TempDir* data_;
  static Result* result_;
  static std::string* html_;
};
TempDir* ReportRunSample::data_ = nullptr;
Result* ReportRunSample::result_ = nullptr;
std::string* ReportRunSample::html_ = nullptr;

TEST_F(ReportRunSample, WritesTheReportAndBothImagesIntoTheDataDirectory) {
  EXPECT_EQ(result_->status, 0) << result_->err;
  // Silence on the error stream also shows that the sample raises no warnings; the page's own
  // "none" is checked further down.
  EXPECT_EQ(result_->err, "");
  EXPECT_EQ(result_->out, "wrote " + data_->file("report.html") + "\n");
  ASSERT_FALSE(html_->empty());
  // The run is histseg's own: its four files are there too.
  for (const char* name : {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile}) {
    EXPECT_TRUE(std::filesystem::exists(data_->file(name))) << name;
  }
}

TEST_F(ReportRunSample, ImageFilesHoldOnePixelPerImageCell) {
  const std::vector<long> input = numbersOf(readFile(data_->file(kInputFile)));
  const std::vector<long> levelled = numbersOf(readFile(data_->file(kLevelledFile)));
  ASSERT_EQ(input.size(), static_cast<std::size_t>(kPixelCount));
  ASSERT_EQ(levelled.size(), static_cast<std::size_t>(kPixelCount));

  const auto gray = decodePng(readFile(data_->file("blood_cells.png")));
  const auto colour = decodePng(readFile(data_->file("blood_cells1.png")));
  ASSERT_TRUE(gray.ok) << gray.error;
  ASSERT_TRUE(colour.ok) << colour.error;
  ASSERT_EQ(gray.width, kImageCols);
  ASSERT_EQ(gray.height, kImageRows);
  ASSERT_EQ(colour.width, kImageCols);
  ASSERT_EQ(colour.height, kImageRows);
  for (int y = 0; y < kImageRows; ++y) {
    for (int x = 0; x < kImageCols; ++x) {
      // Both number files are row by row, so the pixel at x = 3, y = 2 is value 2 * kImageCols +
      // 3. The decoder gives RGB for any PNG, so a gray of 200 has to come back as 0xC8C8C8.
      const std::size_t i = static_cast<std::size_t>(y * kImageCols + x);
      const auto v = static_cast<std::uint32_t>(input[i]);
      ASSERT_EQ(gray.at(x, y), (v << 16) | (v << 8) | v) << x << "," << y;
      const Rgb c = classColour(static_cast<std::int32_t>(levelled[i]));
      ASSERT_EQ(colour.at(x, y), (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b)
          << x << "," << y;
    }
  }
}

// Integer division takes each square of kImageScale by kImageScale pixels back to its one source
// pixel; at a scale of 2, columns 0 and 1 both come from column 0. Smoothing would mix colours at
// the edges of the squares and fail here.
TEST_F(ReportRunSample, EmbeddedImagesAreTheFilesEnlargedByNearestNeighbour) {
  const auto fileGray = decodePng(readFile(data_->file("blood_cells.png")));
  const auto fileColour = decodePng(readFile(data_->file("blood_cells1.png")));
  const auto shownGray = decodePng(embeddedImage(*html_, "input-image"));
  const auto shownColour = decodePng(embeddedImage(*html_, "levelled-image"));
  ASSERT_TRUE(shownGray.ok) << shownGray.error;
  ASSERT_TRUE(shownColour.ok) << shownColour.error;
  for (const auto* shown : {&shownGray, &shownColour}) {
    ASSERT_EQ(shown->width, kImageCols * kImageScale);
    ASSERT_EQ(shown->height, kImageRows * kImageScale);
  }
  for (int y = 0; y < shownGray.height; ++y) {
    for (int x = 0; x < shownGray.width; ++x) {
      ASSERT_EQ(shownGray.at(x, y), fileGray.at(x / kImageScale, y / kImageScale));
      ASSERT_EQ(shownColour.at(x, y), fileColour.at(x / kImageScale, y / kImageScale));
    }
  }
}

TEST_F(ReportRunSample, ThePageLoadsNothingFromOutside) {
  EXPECT_FALSE(contains(*html_, "<script"));
  EXPECT_FALSE(contains(*html_, "<link"));
  EXPECT_FALSE(contains(*html_, "url("));
  EXPECT_FALSE(contains(*html_, "@import"));
  EXPECT_FALSE(contains(*html_, "https:"));
  // The one http: text is the SVG namespace name, which is never fetched.
  std::size_t http = 0;
  for (std::size_t at = html_->find("http:"); at != std::string::npos;
       at = html_->find("http:", at + 1)) {
    // 26 is the length of the namespace name, so the whole name has to match.
    EXPECT_EQ(html_->compare(at, 26, "http://www.w3.org/2000/svg"), 0);
    ++http;
  }
  EXPECT_EQ(http, 1u);
  for (std::size_t at = html_->find(" src=\""); at != std::string::npos;
       at = html_->find(" src=\"", at + 1)) {
    // 6 steps over the searched text, from the space to the opening quote, and 5 is the length of
    // "data:".
    EXPECT_EQ(html_->compare(at + 6, 5, "data:"), 0);
  }
}

TEST_F(ReportRunSample, HoverTitlesGiveTheCountsOfTheHistogramFiles) {
  const std::vector<long> raw = numbersOf(readFile(data_->file(kRawHistFile)));
  const std::vector<long> smoothed = numbersOf(readFile(data_->file(kSmoothHistFile)));
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(kLevels));
  ASSERT_EQ(smoothed.size(), static_cast<std::size_t>(kLevels));
  // Levels without pixels are included: each gray level needs its title, even with counts of 0.
  for (int g = 0; g < kLevels; ++g) {
    const std::size_t i = static_cast<std::size_t>(g);
    EXPECT_TRUE(contains(
        *html_, format("<title>gray %d: raw %ld, smoothed %ld</title>", g, raw[i], smoothed[i])))
        << g;
  }
  // The paths are searched up to the M of their data, so a path that is there but empty does not
  // pass.
  for (const char* id :
       {"id=\"raw-histogram\" d=\"M", "id=\"smoothed-histogram\" d=\"M",
        "<path class=\"bell\" d=\"M", "id=\"class-strip\"", "id=\"legend\"", "id=\"marks-screen\"",
        "id=\"marks-fit\"", "id=\"marks-widen\"", "id=\"fit-table\"", "id=\"widening-table\"",
        "id=\"class-table\"", "<p id=\"warnings\">none</p>"}) {
    EXPECT_TRUE(contains(*html_, id)) << id;
  }
}

// The pictures follow the report's directory, not the data directory, and keep their fixed names
// whatever the report is called.
TEST(ReportRun, PutsTheImagesBesideAReportElsewhere) {
  TempDir data;
  TempDir elsewhere;
  writeFile(data.file(kInputFile), histseg::testing::imageText(histseg::testing::twoPeakValues()));
  const std::string dir = data.dirText();
  const std::string report = elsewhere.file("r.html");
  const Result r = run({"-o", report.c_str(), dir.c_str()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(report));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.file("blood_cells.png")));
  EXPECT_TRUE(std::filesystem::exists(elsewhere.file("blood_cells1.png")));
  EXPECT_FALSE(std::filesystem::exists(data.file("blood_cells.png")));
  EXPECT_FALSE(std::filesystem::exists(data.file("report.html")));
}

TEST(ReportRun, TheDefaultDirectoryIsUsedWithoutArguments) {
  TempDir data;
  writeFile(data.file(kInputFile), histseg::testing::imageText(histseg::testing::twoPeakValues()));
  const Result r = run({}, data.dirText());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(data.file("report.html")));
}

TEST(ReportRun, ListsTheReadersWarningsInThePageAndOnTheErrorStream) {
  TempDir data;
  std::string text = histseg::testing::imageText(histseg::testing::twoPeakValues());
  text.replace(0, 1, "<");  // no number, and a character to escape
  writeFile(data.file(kInputFile), text);
  const std::string dir = data.dirText();
  // A warning is no failure: the status stays 0. The page must show the same message with its
  // quotes and the "<" escaped.
  const Result r = run({dir.c_str()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "is not a number"));
  const std::string html = readFile(data.file("report.html"));
  EXPECT_TRUE(contains(html, "<ul id=\"warnings\"><li>"));
  EXPECT_TRUE(contains(html, "&quot;&lt;&quot; is not a number"));
}

// Unlike the failures below, this one still produces a page, which says so and lists the error;
// only the status tells a calling script.
TEST(ReportRun, AnAnalysisErrorStillGivesTheReportButFails) {
  TempDir data;
  writeFile(data.file(kInputFile), histseg::testing::imageText(histseg::testing::twoPeakValues()));
  // A directory in the place of out.csv: the run cannot write its raw histogram.
  std::filesystem::create_directory(data.file(kRawHistFile));
  const std::string dir = data.dirText();
  const Result r = run({dir.c_str()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, kRawHistFile));
  EXPECT_TRUE(contains(r.err, "the analysis reported errors"));
  const std::string html = readFile(data.file("report.html"));
  EXPECT_TRUE(contains(html, "completed with errors"));
  EXPECT_TRUE(contains(html, "<ul id=\"warnings\"><li>"));
}

struct FailureCase {
  const char* name;
  // Strings and not pointers, since the scratch directory's path is known only when the test runs.
  std::vector<std::string> args;  // "@" stands for a scratch directory holding an image
  bool withImage;
  // Searched for after the program's name, so the start of a message is enough.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReportRunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReportRunFailure, ExitsWithStatusOneAndSaysWhy) {
  const FailureCase& c = GetParam();
  TempDir data;
  // Two values are far fewer than an image has, but enough to get past reading, so that the
  // unwritable report is what fails.
  if (c.withImage) writeFile(data.file(kInputFile), "1\n2\n");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "@" ? data.dirText() : a);
  // A second pass, once args is complete: growing the vector can move its strings, and pointers
  // taken earlier would dangle.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const Result r = run(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "histseg-report: " + c.message)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(data.file("report.html")));
}

// The expected directory ends in a separator that the argument lacks, because the tool adds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRunFailure,
    ::testing::Values(
        FailureCase{
            "no_directory", {"/nonexistent/dir"}, false, "not a directory: /nonexistent/dir/"},
        FailureCase{"no_image", {"@"}, false, "cannot read "},
        FailureCase{"unwritable_report",
                    {"@", "-o", "/nonexistent/dir/r.html"},
                    true,
                    "cannot write /nonexistent/dir/"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file of the report is replaced as a whole: a write that fails halfway leaves
// the report of an earlier run as it was, and no temporary beside it. The write is
// made to fail by a file size limit just below the size of the new page, which no
// other file of the run reaches.
TEST(ReportRun, AFailedWriteLeavesTheOldReportIntact) {
  TempDir data;
  writeFile(data.file(kInputFile), histseg::testing::sampleImageText());
  const std::string dir = data.dirText();
  // This first run only serves to measure the files. The same input in the same directory gives a
  // page of the same size again.
  ASSERT_EQ(run({dir.c_str()}).status, 0);
  const std::string report = data.file("report.html");
  const std::uintmax_t pageSize = std::filesystem::file_size(report);
  std::uintmax_t largestOther = 0;
  for (const char* name : {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile,
                           kInputPngName, kLevelledPngName}) {
    largestOther = std::max(largestOther, std::filesystem::file_size(data.file(name)));
  }
  // Leaves room for the limit. With a page of 1000 bytes the limit is 999 and no other file may
  // exceed 998, so only the page can hit it.
  ASSERT_LT(largestOther + 1, pageSize);
  const std::string old = "<!DOCTYPE html>\n<p>the report of an earlier run</p>\n";
  writeFile(report, old);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A soft limit cannot be set above the hard one, so a low hard limit would spoil the setup.
  ASSERT_TRUE(saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= pageSize);
  rlimit small = saved;
  // Only the soft limit goes down; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = static_cast<rlim_t>(pageSize - 1);
  // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Result r = run({dir.c_str()});
  // Restored before the checks, so that neither their output nor later tests run under the limit.
  // The limit goes first and the signal second, so the default action of SIGXFSZ, which ends the
  // process, is never in force together with the small limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(r.status, 1);
  // The text of EFBIG shows that the write failed because of the limit and not for some other
  // reason.
  EXPECT_TRUE(contains(r.err, "histseg-report: cannot write " + report + ": " +
                                  std::strerror(EFBIG)))
      << r.err;
  EXPECT_EQ(r.out, "");
  // A plain comparison inside EXPECT_TRUE keeps a whole page out of the log when it fails.
  EXPECT_TRUE(readFile(report) == old) << "the old report was replaced";
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path();
  }
}

TEST(ReportRun, ABadCommandLineExitsWithTwoAndVersionWithZero) {
  // Every usage error: the message, then the hint line all the tools print.
  const std::pair<std::vector<const char*>, std::string> bad[] = {
      {{"--frobnicate"}, "The following argument was not expected: --frobnicate"},
      {{"-o"}, "--output: 1 required TEXT missing"},
      {{"a", "b"}, "only one data directory may be given"},
      {{"-o", "x", "-o", "y"}, "the report file is given more than once"},
  };
  for (const auto& [args, message] : bad) {
    const Result r = run(args);
    EXPECT_EQ(r.status, kUsageStatus) << message;
    // Compared whole, so an extra line or a missing hint fails as well.
    EXPECT_EQ(r.err, "histseg-report: " + message + "\nRun with --help for more information.\n");
    EXPECT_EQ(r.out, "");
  }
  // The directory does not exist, yet the status is 0: the version is answered before the
  // directory is looked at.
  const Result version = run({"--version", "/nonexistent/dir"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, versionText());
  EXPECT_EQ(version.err, "");
}

TEST(ReportRun, HelpPrintsTheUsageAndDoesNothingElse) {
  const Result r = run({"--help", "/nonexistent/dir"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Usage: histseg-report [DATA_DIR] [-o FILE]"));
  EXPECT_TRUE(contains(r.out, "/nonexistent/"));  // the default directory it was given
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace histseg::report
