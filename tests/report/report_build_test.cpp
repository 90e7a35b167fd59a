// The report built from a Result alone: the page's tables and plot show the figures
// the Result records, in the formats of the trace, and a report built in memory is
// the one the tool writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "png_decode.hpp"
#include "report/html.hpp"
#include "report/run.hpp"
#include "support/capture_console.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_parse.hpp"
#include "test_images.hpp"

namespace histseg::report {
namespace {

using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The part of `html` from the element with this id to the end of its table.
std::string table(const std::string& html, const std::string& id) {
  // The closing quote is part of the search, so an id that merely begins with the wanted one does
  // not match.
  const std::size_t start = html.find("<table id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  // The closing tag itself is left out. If it is missing, the length is larger than the page and
  // substr stops at its end.
  return html.substr(start, html.find("</table>", start) - start);
}

// A complete result with nothing found: the figures each test fills in are the only
// ones on the page.
std::unique_ptr<Result> emptyResult() {
  auto r = std::make_unique<Result>();
  r->completed = true;
  r->status = 0;
  return r;
}

// Fills a peaked interval with fixed figures; only the limits, the centre, the peak level and the
// table entry depend on the arguments. The errors are chosen to show their format: 2.5 must appear
// as 2.50 and 0.1 as 0.100000. An entry of -1 marks a fit that found no room in the table.
FitRecord peakedFit(int lower, int upper, int entry) {
  FitRecord f;
  f.lower = lower;
  f.upper = upper;
  f.center = (lower + upper) / 2;
  f.centerCount = 9;
  f.peaked = true;
  f.peakLevel = lower + 1;
  f.peakCount = 9;
  f.width1 = 305;
  f.error1 = 2.5f;
  f.width2 = 676;
  f.error2 = 0.1f;
  f.width = 490;
  f.error = 3324.642334f;
  f.tableEntry = entry;
  return f;
}

// Builds under a fixed title. A failure is recorded but does not stop the test; the page returned
// is then empty, so the searches in it fail too.
std::string build(const Result& r) {
  ReportFiles files;
  std::string err;
  EXPECT_TRUE(buildReport(r, "image.txt", files, err)) << err;
  EXPECT_EQ(err, "");
  return files.html;
}

TEST(ReportBuild, TheFitTableShowsEveryRecordAndTheEntriesUpToTheTableSize) {
  auto r = emptyResult();
  // One more peaked interval than the tables hold, and a UN one after the first.
  for (int n = 0; n <= kFitTableSize; ++n) {
    // The last round, n = kFitTableSize, is the one without an entry. Its limits are 200 and 204,
    // as the tables hold 20.
    r->fits.push_back(peakedFit(10 * n, 10 * n + 4, n < kFitTableSize ? n : -1));
    if (n == 0) {
      // Only the limits and the centre are set. The other fields keep their defaults: no peak and
      // a centre count of 0, which the page shows as "7 (0)".
      FitRecord un;
      un.lower = 4;
      un.upper = 10;
      un.center = 7;
      r->fits.push_back(un);
    }
  }
  const std::string fits = table(build(*r), "fit-table");
  // The errors as the trace prints them: two decimals for the left half, six for the
  // right half and the whole.
  EXPECT_TRUE(contains(fits,
                       "<tr><td>0 – 4</td><td>2 (9)</td><td>1</td><td>9</td><td>305 (2.50)</td>"
                       "<td>676 (0.100000)</td><td>490</td><td>3324.642334</td><td>0</td></tr>"))
      << fits;
  // One cell spans the seven columns that describe a bell, so the row is still as wide as the
  // others.
  EXPECT_TRUE(contains(fits,
                       "<tr><td>4 – 10</td><td>7 (0)</td><td class=\"text\" colspan=\"7\">not "
                       "peaked (UN): no bell</td></tr>"));
  // Entry 19 is the last that fits, and its row still shows the number.
  EXPECT_TRUE(contains(fits, "<td>3324.642334</td><td>19</td></tr>"));
  // From n = 20: the centre is (200 + 204) / 2 = 202 and the peak level 201. The fit keeps its
  // figures and loses only the entry number.
  EXPECT_TRUE(contains(fits,
                       "<tr><td>200 – 204</td><td>202 (9)</td><td>201</td><td>9</td><td>305 "
                       "(2.50)</td><td>676 (0.100000)</td><td>490</td><td>3324.642334</td>"
                       "<td class=\"text\">past the table</td></tr>"));
}

TEST(ReportBuild, WideningsShowThePeakTheWideningRecorded) {
  auto r = emptyResult();
  // The smoothed counts peak elsewhere: the page must not work the peak out again.
  r->smoothed[30] = 7;
  // Within the widened limits 28 – 40 this is the largest smoothed count, and 45 lies outside
  // them. A peak worked out again would read 12 at 35, so the 11 at 33 expected below can only
  // come from the record.
  r->smoothed[35] = 12;
  r->smoothed[45] = 40;
  r->fits.push_back(peakedFit(30, 40, 0));
  // Two scan windows joined into one run from 0 to 41, the order in which the plot's title is
  // checked.
  r->flat.runs.push_back(FlatRun{2, 0, 41});
  WideningRecord w;
  w.tableEntry = 0;
  w.lowerBefore = 30;
  w.upperBefore = 40;
  w.width = 20;
  w.peakLevel = 33;
  w.peakCount = 11;
  // The limit moves outwards while the tests pass: 29 and 28 do, 27 does not, so the lower limit
  // becomes 28.
  w.left = {LimitTest{29, -5.0f, 0.5f, true}, LimitTest{28, -6.0f, 0.25f, true},
            LimitTest{27, -7.0f, -9.0f, false}};
  // The first test on the right already fails, so the upper limit stays at 40. Failed tests count
  // as well, which gives the "3 / 1" in the table.
  w.right = {LimitTest{41, 5.0f, -30.0f, false}};
  w.lowerAfter = 28;
  w.upperAfter = 40;
  w.error = 3.0f;
  r->widenings.push_back(w);

  const std::string html = build(*r);
  // The row starts with the table entry, then the limits before and after, the recorded peak and
  // the width. The second "30 – 40" is a separate column and must not show the widened limits.
  EXPECT_TRUE(contains(table(html, "widening-table"),
                       "<tr><td>0</td><td>30 – 40</td><td>28 – 40</td><td>33</td><td>11</td>"
                       "<td>20</td><td>30 – 40</td><td>3.000000</td><td>3 / 1</td></tr>"));
  // The bell is drawn over the widened interval with the recorded peak as its height and centre
  // and the width as the divisor.
  EXPECT_TRUE(contains(html, "<title>bell 1: 11 · exp(−(x − 33)² / 20) over 28 – 40</title>"));
  EXPECT_TRUE(contains(html, "<title>quasi-constant interval 0 – 41 (2 scan windows)</title>"));
  EXPECT_TRUE(contains(html, "1 quasi-constant intervals, 1 fitted intervals, 1 widened"));
}

TEST(ReportBuild, AnIncompleteResultGivesNoReport) {
  auto r = emptyResult();
  r->completed = false;
  ReportFiles files;
  // Marks the files so that the test can tell an untouched page from an emptied one.
  files.html = "old";
  std::string err;
  EXPECT_FALSE(buildReport(*r, "image.txt", files, err));
  EXPECT_EQ(err, "the analysis of image.txt did not complete");
  EXPECT_EQ(files.html, "old");
  EXPECT_TRUE(files.inputPng.empty());
}

// Gives a title with markup characters and picture names that differ from the defaults. The title
// must be escaped in both places where it appears, and the links must use the given names.
TEST(ReportBuild, ThePageNamesWhatItWasGiven) {
  auto r = histseg::analyse([] {
    Image image{};
    const std::vector<int> values = histseg::testing::twoPeakValues();
    // Lays the values out row after row: index i goes to row i / kImageCols and column i %
    // kImageCols.
    for (std::size_t i = 0; i < values.size(); ++i) image[i / kImageCols][i % kImageCols] = values[i];
    return image;
  }());
  ReportNames names;
  names.title = "cells <7>.tif";
  names.inputPng = "cells_7.png";
  names.levelledPng = "cells_7_levelled.png";
  ReportFiles files;
  std::string err;
  ASSERT_TRUE(buildReport(*r, names, files, err)) << err;
  EXPECT_TRUE(contains(files.html, "<title>histseg report: cells &lt;7&gt;.tif</title>"));
  EXPECT_TRUE(contains(files.html, "<h1>Histogram segmentation of cells &lt;7&gt;.tif</h1>"));
  EXPECT_TRUE(contains(files.html, "<a href=\"cells_7.png\">cells_7.png</a>"));
  EXPECT_TRUE(contains(files.html, "<a href=\"cells_7_levelled.png\">cells_7_levelled.png</a>"));
  // No data directory was given, so the page leaves the line out instead of showing an empty name.
  EXPECT_FALSE(contains(files.html, "Data directory"));
  EXPECT_TRUE(contains(files.html, "run completed without errors"));

  const auto gray = histseg::testing::decodePng(files.inputPng);
  const auto colour = histseg::testing::decodePng(files.levelledPng);
  ASSERT_TRUE(gray.ok) << gray.error;
  ASSERT_TRUE(colour.ok) << colour.error;
  // One width and one height, each from a different picture, show that both are in the image's own
  // size and not enlarged.
  EXPECT_EQ(gray.width, kImageCols);
  EXPECT_EQ(colour.height, kImageRows);
}

// A report built from an analysis made in memory is byte for byte the tool's.
TEST(ReportBuild, InMemoryItIsTheReportTheToolWrites) {
  TempDir data;
  const std::string text = histseg::testing::sampleImageText();
  writeFile(data.file(kInputFile), text);
  // The page names the directory, so the same text has to go to the tool and into the names below
  // for the bytes to agree.
  const std::string dir = data.dirText();
  const char* argv[] = {"histseg-report", dir.c_str()};
  std::string out;
  std::string err;
  // The default directory does not exist, so success also shows that the argument was used. The
  // tool must run first, since it writes the files read back below.
  ASSERT_EQ(runReport(2, argv, "/nonexistent/", out, err), 0) << err;

  auto r = std::make_unique<Result>();
  Analyser analyser;
  // Analyses the same text that was written to the input file, without reading any file.
  analyser.analyseText(text, kInputFile, *r);
  ReportNames names;
  names.title = kInputFile;
  names.dataDir = dir;
  ReportFiles files;
  ASSERT_TRUE(buildReport(*r, names, files, err)) << err;
  // Compared inside EXPECT_TRUE so that a difference does not print two whole pages.
  EXPECT_TRUE(files.html == readFile(data.file("report.html")));
  // readFile returns a string, so the picture bytes are copied into one before comparing.
  const auto bytes = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
  EXPECT_TRUE(bytes(files.inputPng) == readFile(data.file(kInputPngName)));
  EXPECT_TRUE(bytes(files.levelledPng) == readFile(data.file(kLevelledPngName)));
}

// The page's fit and widening tables hold the very texts the trace prints.
TEST(ReportBuild, TheTablesShowTheFiguresAsTheTracePrintsThem) {
  // Captures what the analysis prints while it fills the Result. The page is then built from that
  // Result alone, so page and trace come from one run.
  histseg::testing::CaptureConsole console;
  auto r = std::make_unique<Result>();
  Analyser analyser;
  analyser.analyseText(histseg::testing::sampleImageText(), kInputFile, *r, &console);
  const std::string html = build(*r);
  const std::string fits = table(html, "fit-table");
  const std::string widenings = table(html, "widening-table");

  int peaked = 0;
  for (const auto& f : histseg::testing::parseFits(console.out)) {
    // A UN interval has no bell figures to compare.
    if (!f.peaked) continue;
    ++peaked;
    // The errors go in as the texts cut from the trace, not as numbers formatted again, so a
    // different number of decimals on the page is a failure.
    const std::string row = format("<td>%d</td><td>%d</td><td>%d (%s)</td><td>%d (%s)</td>"
                                   "<td>%d</td><td>%s</td>",
                                   f.peakLevel, f.peakCount, f.width1, f.error1.text.c_str(),
                                   f.width2, f.error2.text.c_str(), f.width, f.error.text.c_str());
    // The opening cells and the rest are joined into one text, so they must stand in the same row.
    EXPECT_TRUE(contains(fits, format("<tr><td>%d – %d</td><td>%d (%d)</td>", f.lower, f.upper,
                                      f.center, f.centerCount) +
                                   row))
        << row;
  }
  // Without a peaked fit the loop would have checked nothing and the test would pass for no
  // reason.
  EXPECT_GT(peaked, 0);
  const auto printed = histseg::testing::parseWidenings(console.out);
  ASSERT_FALSE(printed.empty());
  for (const auto& w : printed) {
    const std::string cells =
        format("<td>%d – %d</td><td>%d – %d</td>", w.lowerBefore, w.upperBefore, w.lowerAfter,
               w.upperAfter);
    EXPECT_TRUE(contains(widenings, cells)) << cells;
    // The two counts are the limit tests the trace lists on each side. This is searched separately
    // from the limits, as the columns between them are not compared here.
    EXPECT_TRUE(contains(widenings, format("<td>%s</td><td>%zu / %zu</td></tr>",
                                           w.error.text.c_str(), w.left.size(), w.right.size())));
  }
}

}  // namespace
}  // namespace histseg::report
