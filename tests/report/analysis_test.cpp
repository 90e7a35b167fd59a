/*
 * Runs the report's analysis over complete images and checks the recorded Result from several
 * independent sides. The ReportAnalysis fixture writes an image into its own directory, calls
 * analyse on that directory and keeps both the text and the Result. A test can then compare the
 * records with the gray values, with the files the run left beside the image, or with a second run
 * under a capturing console. The remaining tests build their own input: a damaged image, an empty
 * directory and a small histogram for peakLevel. An image file has to be in place before the
 * analysis starts, since the run is given only the directory.
 */
#include "report/analysis.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "intervals/gauss_model.hpp"
#include "report/classes.hpp"
#include "report/html.hpp"
#include "support/capture_console.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace histseg::report {
namespace {

using histseg::testing::TempDir;

// The gray values of an image file of one number per line.
std::vector<int> valuesOf(const std::string& text) {
  // Reading ends at the first token that is no integer, and whatever follows it is left out
  // without notice. An empty text gives an empty list.
  std::vector<int> values;
  std::istringstream in(text);
  int v = 0;
  while (in >> v) values.push_back(v);
  return values;
}

// Holds a function instead of the text, so an image is built when SetUp calls it and not while the
// suite is being registered.
struct ImageCase {
  const char* name;
  std::string (*text)();
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageCase. Without it a failing test would show the parameter as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::string twoPeaks() { return histseg::testing::imageText(histseg::testing::twoPeakValues()); }

class ReportAnalysis : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    text_ = GetParam().text();
    histseg::testing::writeFile(dir_.file(kInputFile), text_);
    analysis_ = analyse(dir_.dirText().c_str());
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies can use
    // analysis_ without checking again that the run finished.
    ASSERT_TRUE(analysis_->completed);
    ASSERT_EQ(analysis_->status, 0);
  }

  // A member, because tests still need the directory after SetUp: they read output files from it,
  // and one starts another run in it.
  TempDir dir_;
  std::string text_;
  std::unique_ptr<Result> analysis_;
};

TEST_P(ReportAnalysis, RawHistogramCountsTheInputFile) {
  Histogram expected{};
  // The gray is used as an index without a range check, so an image added to the suite must hold
  // only values that Histogram can index.
  for (const int v : valuesOf(text_)) ++expected[static_cast<std::size_t>(v)];
  EXPECT_EQ(analysis_->raw, expected);
}

// The marks of the last stage are the class limits the run levelled the image by, and
// the smoothed counts are those the run wrote.
TEST_P(ReportAnalysis, StageMarksEndInTheMarksOfTheLevelling) {
  const Result& a = *analysis_;
  const std::vector<int> smoothed = valuesOf(histseg::testing::readFile(dir_.file(kSmoothHistFile)));
  ASSERT_EQ(smoothed.size(), static_cast<std::size_t>(kLevels));
  for (int g = 0; g < kLevels; ++g) {
    EXPECT_EQ(a.smoothed[static_cast<std::size_t>(g)], smoothed[static_cast<std::size_t>(g)]) << g;
  }
  const std::vector<int> input = valuesOf(text_);
  const std::vector<int> levelled = valuesOf(histseg::testing::readFile(dir_.file(kLevelledFile)));
  ASSERT_EQ(levelled.size(), static_cast<std::size_t>(kPixelCount));
  const auto classOf = levelTable(a.widenMarks);
  // Pairs the two lists by position, which needs an input of at most kPixelCount values. A gray
  // outside 1 to kMaxLevel belongs to no class and must come out as 0.
  for (std::size_t i = 0; i < input.size(); ++i) {
    const int v = input[i];
    ASSERT_EQ(levelled[i], v >= 1 && v <= kMaxLevel ? classOf[static_cast<std::size_t>(v)] : 0)
        << i;
  }
  for (const FlatRun& run : a.flat.runs) {
    EXPECT_EQ(a.flatMarks[static_cast<std::size_t>(run.lower)], kFlatMark) << run.lower;
    EXPECT_EQ(a.flatMarks[static_cast<std::size_t>(run.upper)], kFlatMark) << run.upper;
  }
  for (int g = 0; g < kLevels; ++g) {
    const std::size_t i = static_cast<std::size_t>(g);
    EXPECT_LE(a.flatMarks[i], kFlatMark) << g;  // the detection sets nothing else
    // The rule goes one way: the fit must keep each Gauss mark the screening left, while a mark
    // that the fit adds is accepted.
    if (a.screenMarks[i] == kGaussMark) {
      EXPECT_EQ(a.fitMarks[i], kGaussMark) << g;
    }
  }
}

TEST_P(ReportAnalysis, FitsAgreeWithTheFitTables) {
  const Result& a = *analysis_;
  // Counts only the fits that found a peak, since one without a peak takes no table entry. While
  // the table has room, the sequence peaked, not peaked, peaked expects the entries 0, -1 and 1.
  int peaked = 0;
  for (const FitRecord& fit : a.fits) {
    if (!fit.peaked) {
      EXPECT_EQ(fit.tableEntry, -1);
      continue;
    }
    ASSERT_EQ(fit.tableEntry, peaked < kFitTableSize ? peaked : -1);
    ++peaked;
    EXPECT_EQ(fit.width, a.b_min[static_cast<std::size_t>(fit.tableEntry)]);
    EXPECT_EQ(fit.error, a.errors_min[static_cast<std::size_t>(fit.tableEntry)]);
    EXPECT_EQ(fit.peakCount, a.smoothed[static_cast<std::size_t>(fit.peakLevel)]);
    EXPECT_EQ(a.fitMarks[static_cast<std::size_t>(fit.lower)], kGaussMark);
    EXPECT_EQ(a.fitMarks[static_cast<std::size_t>(fit.upper)], kGaussMark);
  }
  // Without this check, a run whose fits all lacked a peak would pass with none of the table
  // comparisons made.
  EXPECT_GT(peaked, 0) << "the image should have a peak to fit";
}

// The widening records the residual of its model at every level it tests; the bell
// the report draws must reproduce each of them.
TEST_P(ReportAnalysis, TheDrawnBellReproducesEveryRecordedResidual) {
  const Result& a = *analysis_;
  ASSERT_FALSE(a.widenings.empty());
  // Subtracts in double and narrows to float before printing, then the texts are compared at two
  // decimals. Smaller differences therefore do not count: 1.231 and 1.234 both read 1.23.
  const auto residualText = [&](const WideningRecord& w, int level) {
    const double model = bellModel(w.peakCount, level, w.peakLevel, w.width);
    const float r = static_cast<float>(a.smoothed[static_cast<std::size_t>(level)] - model);
    return format("%.2f", double{r});
  };
  for (const WideningRecord& w : a.widenings) {
    // Widening may move a limit outwards or leave it, but never inwards, so the peak found in the
    // old interval also lies in the new one.
    EXPECT_LE(w.lowerAfter, w.lowerBefore);
    EXPECT_GE(w.upperAfter, w.upperBefore);
    EXPECT_GE(w.peakLevel, w.lowerBefore);
    EXPECT_LE(w.peakLevel, w.upperBefore);
    for (const LimitTest& t : w.left) {
      EXPECT_EQ(residualText(w, t.level), format("%.2f", double{t.residual})) << t.level;
    }
    for (const LimitTest& t : w.right) {
      EXPECT_EQ(residualText(w, t.level), format("%.2f", double{t.residual})) << t.level;
    }
    // A widening whose interval the fit also saw has the fit's peak.
    for (const FitRecord& fit : a.fits) {
      // Matched by both limits and not by index, so a widening without a fit on the same interval
      // is passed over.
      if (fit.peaked && fit.lower == w.lowerBefore && fit.upper == w.upperBefore) {
        EXPECT_EQ(fit.peakLevel, w.peakLevel);
        EXPECT_EQ(fit.peakCount, w.peakCount);
      }
    }
  }
}

TEST_P(ReportAnalysis, ClassSizesMatchTheInputGraysInEachRange) {
  const Result& a = *analysis_;
  const ClassTable t = classTable(a.widenMarks, a.levelled);
  const std::vector<int> values = valuesOf(text_);
  long outside = 0;
  for (const int v : values) outside += (v < 1 || v > kMaxLevel) ? 1 : 0;
  // Pixels for which the text has no value count as unclassified too: a file ten values short adds
  // ten here.
  outside += kPixelCount - static_cast<long>(values.size());
  EXPECT_EQ(t.unclassified, outside);
  long total = t.unclassified;
  for (const ClassRow& row : t.rows) {
    long inRange = 0;
    for (const int v : values) inRange += (v >= row.firstGray && v <= row.lastGray) ? 1 : 0;
    EXPECT_EQ(row.pixels, inRange) << "class " << row.ordinal;
    total += row.pixels;
  }
  // The class ranges and the unclassified rest must cover the image exactly, with no pixel lost or
  // counted twice.
  EXPECT_EQ(total, kPixelCount);
  // The levelling's own classes, counted on the raw histogram, are the same.
  ASSERT_EQ(a.classes.size(), t.rows.size());
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(a.classes[i].firstGray, t.rows[i].firstGray) << i;
    EXPECT_EQ(a.classes[i].lastGray, t.rows[i].lastGray) << i;
    EXPECT_EQ(a.classes[i].level, t.rows[i].level) << i;
    EXPECT_EQ(a.classes[i].pixels, t.rows[i].pixels) << i;
  }
  EXPECT_EQ(a.unclassified, t.unclassified);
}

// The report's run drops the trace; what it records must be what a traced run of the
// same directory records.
TEST_P(ReportAnalysis, TheQuietRunRecordsWhatATracedRunRecords) {
  histseg::testing::CaptureConsole console;
  auto traced = std::make_unique<Result>();
  Analyser analyser;
  ASSERT_EQ(analyser.runFiles(dir_.dirText().c_str(), console, *traced), 0);
  // Shows that the second run really did trace; two silent runs would agree without proving
  // anything about the trace.
  ASSERT_FALSE(console.out.empty());
  const Result& a = *analysis_;
  const Result& b = *traced;
  EXPECT_EQ(a.messages, b.messages);
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.raw, b.raw);
  EXPECT_EQ(a.smoothed, b.smoothed);
  EXPECT_EQ(a.flatMarks, b.flatMarks);
  EXPECT_EQ(a.screenMarks, b.screenMarks);
  EXPECT_EQ(a.fitMarks, b.fitMarks);
  EXPECT_EQ(a.widenMarks, b.widenMarks);
  EXPECT_EQ(a.levelled, b.levelled);
  EXPECT_EQ(a.errors_min, b.errors_min);
  EXPECT_EQ(a.b_min, b.b_min);
  // The sizes are asserted before the loops because these index both results by the counts of the
  // first. Flat runs and screened entries are compared by number alone.
  ASSERT_EQ(a.flat.runs.size(), b.flat.runs.size());
  ASSERT_EQ(a.screened.size(), b.screened.size());
  ASSERT_EQ(a.fits.size(), b.fits.size());
  for (std::size_t i = 0; i < a.fits.size(); ++i) {
    EXPECT_EQ(a.fits[i].lower, b.fits[i].lower);
    EXPECT_EQ(a.fits[i].peakLevel, b.fits[i].peakLevel);
    // Widths and errors are compared for exact equality, with no tolerance, so tracing must not
    // alter the arithmetic.
    EXPECT_EQ(a.fits[i].width1, b.fits[i].width1);
    EXPECT_EQ(a.fits[i].width2, b.fits[i].width2);
    EXPECT_EQ(a.fits[i].error1, b.fits[i].error1);
    EXPECT_EQ(a.fits[i].error2, b.fits[i].error2);
    EXPECT_EQ(a.fits[i].error, b.fits[i].error);
  }
  ASSERT_EQ(a.widenings.size(), b.widenings.size());
  for (std::size_t i = 0; i < a.widenings.size(); ++i) {
    EXPECT_EQ(a.widenings[i].lowerAfter, b.widenings[i].lowerAfter);
    EXPECT_EQ(a.widenings[i].upperAfter, b.widenings[i].upperAfter);
    EXPECT_EQ(a.widenings[i].error, b.widenings[i].error);
    ASSERT_EQ(a.widenings[i].left.size(), b.widenings[i].left.size());
    ASSERT_EQ(a.widenings[i].right.size(), b.widenings[i].right.size());
    for (std::size_t k = 0; k < a.widenings[i].left.size(); ++k) {
      EXPECT_EQ(a.widenings[i].left[k].residual, b.widenings[i].left[k].residual);
    }
    for (std::size_t k = 0; k < a.widenings[i].right.size(); ++k) {
      EXPECT_EQ(a.widenings[i].right[k].residual, b.widenings[i].right[k].residual);
    }
  }
  EXPECT_EQ(a.status, b.status);
}

// The last argument turns each case name into the test's suffix, as in
// Images/ReportAnalysis.FitsAgreeWithTheFitTables/two_peaks. Names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, ReportAnalysis,
                         ::testing::Values(ImageCase{"sample", histseg::testing::sampleImageText},
                                           ImageCase{"two_peaks", twoPeaks}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportAnalysisRun, KeepsTheReadersWarningsAndPrintsNothing) {
  TempDir dir;
  std::vector<int> values = histseg::testing::twoPeakValues();
  values[5] = 300;  // outside the gray range
  std::string text = histseg::testing::imageText(values);
  text.replace(0, 1, "x");  // the first value is no number
  histseg::testing::writeFile(dir.file(kInputFile), text);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto a = analyse(dir.dirText().c_str());
  // Both captures end before the first assertion, so that GoogleTest's own failure text is neither
  // swallowed nor mistaken for output of the run.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Bad values are reported but do not stop the run.
  EXPECT_TRUE(a->completed);
  ASSERT_GE(a->messages.size(), 2u);
  bool notNumber = false;
  bool outOfRange = false;
  for (const std::string& line : a->messages) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // With position 0, rfind can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_NE(line.rfind("histseg: ", 0), 0u) << line;  // the prefix is the console's
    notNumber = notNumber || line.find("not a number") != std::string::npos;
    outOfRange = outOfRange || line.find("outside") != std::string::npos;
  }
  EXPECT_TRUE(notNumber);
  EXPECT_TRUE(outOfRange);
  // Neither the trace nor the error lines of the run reach the standard streams.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(ReportAnalysisRun, AMissingImageLeavesTheRunIncomplete) {
  TempDir dir;
  // Even without an image the caller gets a Result to read: status 1, at least one message and no
  // widenings.
  const auto a = analyse(dir.dirText().c_str());
  EXPECT_FALSE(a->completed);
  EXPECT_EQ(a->status, 1);
  EXPECT_FALSE(a->messages.empty());
  EXPECT_TRUE(a->widenings.empty());
}

TEST(ReportPeakLevel, TakesTheLowestLevelOfTheHighestCount) {
  Histogram H{};
  H[10] = 5;
  H[12] = 9;
  H[14] = 9;
  // The largest count of all lies outside the first range below, so a search that ran past its
  // upper limit would return 20 instead of 12.
  H[20] = 50;
  EXPECT_EQ(peakLevel(H, 10, 15), 12);  // a tie keeps the lower level
  EXPECT_EQ(peakLevel(H, 10, 11), 10);  // nothing above the first level
  EXPECT_EQ(peakLevel(H, 0, 9), 0);     // all equal
  // Both limits belong to the range, as the single-level range after this one also shows.
  EXPECT_EQ(peakLevel(H, 13, 255), 20);
  EXPECT_EQ(peakLevel(H, 20, 20), 20);
}

}  // namespace
}  // namespace histseg::report
