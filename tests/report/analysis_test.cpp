#include "report/analysis.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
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
  std::vector<int> values;
  std::istringstream in(text);
  int v = 0;
  while (in >> v) values.push_back(v);
  return values;
}

struct ImageCase {
  const char* name;
  std::string (*text)();
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::string twoPeaks() { return histseg::testing::imageText(histseg::testing::twoPeakValues()); }

class ReportAnalysis : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    text_ = GetParam().text();
    histseg::testing::writeFile(dir_.file(kInputFile), text_);
    analysis_ = analyse(dir_.dirText().c_str());
    ASSERT_TRUE(analysis_->completed);
    ASSERT_EQ(analysis_->status, 0);
  }

  TempDir dir_;
  std::string text_;
  std::unique_ptr<Analysis> analysis_;
};

TEST_P(ReportAnalysis, RawHistogramCountsTheInputFile) {
  Histogram expected{};
  for (const int v : valuesOf(text_)) ++expected[static_cast<std::size_t>(v)];
  EXPECT_EQ(analysis_->raw, expected);
}

TEST_P(ReportAnalysis, StageMarksEndInTheMarksOfTheLevelling) {
  const Analysis& a = *analysis_;
  EXPECT_EQ(a.widenMarks, a.arrays.Prags);
  EXPECT_EQ(a.smoothed, a.arrays.Hist);
  for (const FlatRun& run : a.flatRuns) {
    EXPECT_EQ(a.flatMarks[static_cast<std::size_t>(run.lower)], kFlatMark) << run.lower;
    EXPECT_EQ(a.flatMarks[static_cast<std::size_t>(run.upper)], kFlatMark) << run.upper;
  }
  for (int g = 0; g < kLevels; ++g) {
    const std::size_t i = static_cast<std::size_t>(g);
    EXPECT_LE(a.flatMarks[i], kFlatMark) << g;  // the detection sets nothing else
    if (a.screenMarks[i] == kGaussMark) {
      EXPECT_EQ(a.fitMarks[i], kGaussMark) << g;
    }
  }
}

TEST_P(ReportAnalysis, PrintedFitsAgreeWithTheFitTables) {
  const Analysis& a = *analysis_;
  int peaked = 0;
  for (const Fit& fit : a.fits) {
    if (!fit.record.peaked) {
      EXPECT_EQ(fit.tableEntry, -1);
      continue;
    }
    EXPECT_TRUE(fit.record.complete);
    ASSERT_EQ(fit.tableEntry, peaked < kFitTableSize ? peaked : -1);
    ++peaked;
    EXPECT_EQ(fit.record.width, a.arrays.b_min[static_cast<std::size_t>(fit.tableEntry)]);
    EXPECT_EQ(format("%f", fit.record.error),
              format("%f", double{a.arrays.errors_min[static_cast<std::size_t>(fit.tableEntry)]}));
    EXPECT_EQ(fit.record.peakCount, a.smoothed[static_cast<std::size_t>(fit.record.peakLevel)]);
    EXPECT_EQ(a.fitMarks[static_cast<std::size_t>(fit.record.lower)], kGaussMark);
    EXPECT_EQ(a.fitMarks[static_cast<std::size_t>(fit.record.upper)], kGaussMark);
  }
  EXPECT_GT(peaked, 0) << "the image should have a peak to fit";
}

// The widening prints the residual of its model at every level it tests; the bell
// the report draws must reproduce each of them.
TEST_P(ReportAnalysis, TheDrawnBellReproducesEveryPrintedResidual) {
  const Analysis& a = *analysis_;
  ASSERT_FALSE(a.widenings.empty());
  const auto residualText = [&](const Widening& w, int level) {
    const float r = static_cast<float>(
        bellResidual(a.smoothed, level, w.peakCount, w.peakLevel, w.record.width));
    return format("%.2f", double{r});
  };
  for (const Widening& w : a.widenings) {
    ASSERT_TRUE(w.record.complete);
    EXPECT_LE(w.record.lowerAfter, w.record.lowerBefore);
    EXPECT_GE(w.record.upperAfter, w.record.upperBefore);
    EXPECT_GE(w.peakLevel, w.record.lowerBefore);
    EXPECT_LE(w.peakLevel, w.record.upperBefore);
    for (std::size_t i = 0; i < w.record.leftResiduals.size(); ++i) {
      const int level = w.record.lowerBefore - 1 - static_cast<int>(i);
      EXPECT_EQ(residualText(w, level), format("%.2f", w.record.leftResiduals[i])) << level;
    }
    for (std::size_t i = 0; i < w.record.rightResiduals.size(); ++i) {
      const int level = w.record.upperBefore + 1 + static_cast<int>(i);
      EXPECT_EQ(residualText(w, level), format("%.2f", w.record.rightResiduals[i])) << level;
    }
    // A widening whose interval the fit also saw has the fit's peak.
    for (const Fit& fit : a.fits) {
      if (fit.record.peaked && fit.record.lower == w.record.lowerBefore &&
          fit.record.upper == w.record.upperBefore) {
        EXPECT_EQ(fit.record.peakLevel, w.peakLevel);
        EXPECT_EQ(fit.record.peakCount, w.peakCount);
      }
    }
  }
}

TEST_P(ReportAnalysis, ClassSizesMatchTheInputGraysInEachRange) {
  const Analysis& a = *analysis_;
  const ClassTable t = classTable(a.arrays.Prags, a.arrays.matr_out);
  const std::vector<int> values = valuesOf(text_);
  long outside = 0;
  for (const int v : values) outside += (v < 1 || v > kMaxLevel) ? 1 : 0;
  outside += kPixelCount - static_cast<long>(values.size());
  EXPECT_EQ(t.unclassified, outside);
  long total = t.unclassified;
  for (const ClassRow& row : t.rows) {
    long inRange = 0;
    for (const int v : values) inRange += (v >= row.firstGray && v <= row.lastGray) ? 1 : 0;
    EXPECT_EQ(row.pixels, inRange) << "class " << row.ordinal;
    total += row.pixels;
  }
  EXPECT_EQ(total, kPixelCount);
}

INSTANTIATE_TEST_SUITE_P(Images, ReportAnalysis,
                         ::testing::Values(ImageCase{"sample", histseg::testing::sampleImageText},
                                           ImageCase{"two_peaks", twoPeaks}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportAnalysisRun, KeepsTheReadersWarningsAndLeavesTheConsoleAsItWas) {
  histseg::testing::CapturedRun outer;
  TempDir dir;
  std::vector<int> values = histseg::testing::twoPeakValues();
  values[5] = 300;  // outside the gray range
  std::string text = histseg::testing::imageText(values);
  text.replace(0, 1, "x");  // the first value is no number
  histseg::testing::writeFile(dir.file(kInputFile), text);

  const auto a = analyse(dir.dirText().c_str());
  EXPECT_TRUE(a->completed);
  ASSERT_GE(a->errorLines.size(), 2u);
  bool notNumber = false;
  bool outOfRange = false;
  for (const std::string& line : a->errorLines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    notNumber = notNumber || line.find("not a number") != std::string::npos;
    outOfRange = outOfRange || line.find("outside") != std::string::npos;
  }
  EXPECT_TRUE(notNumber);
  EXPECT_TRUE(outOfRange);
  // Nothing of the run reached the console that was installed before it.
  EXPECT_EQ(outer.console.out, "");
  EXPECT_EQ(outer.console.err, "");
  EXPECT_EQ(outer.console.pauses(), 0);
  EXPECT_EQ(&console(), &outer.console);
}

TEST(ReportAnalysisRun, AMissingImageLeavesTheRunIncomplete) {
  histseg::testing::CapturedRun outer;
  TempDir dir;
  const auto a = analyse(dir.dirText().c_str());
  EXPECT_FALSE(a->completed);
  EXPECT_EQ(a->status, 1);
  EXPECT_FALSE(a->errorLines.empty());
  EXPECT_TRUE(a->widenings.empty());
}

TEST(ReportPeakLevel, TakesTheLowestLevelOfTheHighestCount) {
  Histogram H{};
  H[10] = 5;
  H[12] = 9;
  H[14] = 9;
  H[20] = 50;
  EXPECT_EQ(peakLevel(H, 10, 15), 12);  // a tie keeps the lower level
  EXPECT_EQ(peakLevel(H, 10, 11), 10);  // nothing above the first level
  EXPECT_EQ(peakLevel(H, 0, 9), 0);     // all equal
  EXPECT_EQ(peakLevel(H, 13, 255), 20);
  EXPECT_EQ(peakLevel(H, 20, 20), 20);
}

}  // namespace
}  // namespace histseg::report

namespace histseg::report {
namespace {

std::string peakedInterval(int lower, int upper, int peakLevel, int width, const char* error) {
  return format(
      "\n\n Interval de calcul: %d - %d ; center is %d with value 9; limits values: 1 , 1"
      "\n for UN error_un= 10, b_un=1"
      "\n maxim: 9 in %d"
      "\n b_optim1=%d ; error_min1=1.00"
      "\n b_optim2=%d ; error_min2=1.000000"
      "\n b_optim=%d ; error_min=%s",
      lower, upper, (lower + upper) / 2, peakLevel, width, width, width, error);
}

TEST(ReportCollect, TableEntriesReplaceThePrintedFiguresUpToTheTableSize) {
  auto a = std::make_unique<Analysis>();
  StageTraces traces;
  // One more peaked interval than the tables hold, and a UN one in between.
  for (int n = 0; n <= kFitTableSize; ++n) {
    traces.fit += peakedInterval(10 * n, 10 * n + 4, 10 * n + 1, 100 + n, "2.500000");
    if (n == 0) {
      traces.fit +=
          "\n\n Interval de calcul: 4 - 10 ; center is 7 with value 0; limits values: 1 , 1"
          "\n for UN error_un= 28, b_un=3\nThe interval represents UN\n\n";
    }
    if (n < kFitTableSize) {
      a->arrays.b_min[static_cast<std::size_t>(n)] = 500 + n;
      a->arrays.errors_min[static_cast<std::size_t>(n)] = 0.125f;
    }
  }
  collect(traces, *a);
  ASSERT_EQ(a->fits.size(), static_cast<std::size_t>(kFitTableSize + 2));
  EXPECT_EQ(a->fits[0].tableEntry, 0);
  EXPECT_EQ(a->fits[0].width, 500);         // from the table ...
  EXPECT_EQ(a->fits[0].record.width, 100);  // ... while the trace said 100
  EXPECT_DOUBLE_EQ(a->fits[0].error, 0.125);
  EXPECT_FALSE(a->fits[1].record.peaked);
  EXPECT_EQ(a->fits[1].tableEntry, -1);
  EXPECT_EQ(a->fits[2].tableEntry, 1);
  const Fit& last = a->fits.back();
  EXPECT_EQ(last.tableEntry, -1);  // the 21st fit has no entry
  EXPECT_EQ(last.width, 100 + kFitTableSize);
  EXPECT_DOUBLE_EQ(last.error, 2.5);
}

TEST(ReportCollect, WideningPeaksComeFromTheSmoothedCountsBeforeWidening) {
  auto a = std::make_unique<Analysis>();
  a->smoothed[30] = 7;
  a->smoothed[35] = 12;  // inside the interval before widening
  a->smoothed[45] = 40;  // reached only by the widened interval
  StageTraces traces;
  traces.widen =
      "\n\n prag1=30, prag2=40, b_optim=20\n b_optim=20 ; error_min=3.000000"
      "\n\n prag1=28, prag2=50, b_optim=20";
  traces.flat = "\n Continuous quasi-constant interval 2 with the limits (thresholds):  0 si 41 \n";
  collect(traces, *a);
  ASSERT_EQ(a->widenings.size(), 1u);
  EXPECT_EQ(a->widenings[0].peakLevel, 35);
  EXPECT_EQ(a->widenings[0].peakCount, 12);
  ASSERT_EQ(a->flatRuns.size(), 1u);
  EXPECT_EQ(a->flatRuns[0].upper, 41);
}

}  // namespace
}  // namespace histseg::report
