#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"
#include "support/capture_console.hpp"
#include "support/guarded_tables.hpp"

namespace histseg {
namespace {

// Histogram and Marks are the same array type, so one accessor serves both.
std::int32_t& at(Histogram& H, int x) { return H[static_cast<std::size_t>(x)]; }
std::int32_t at(const Histogram& H, int x) { return H[static_cast<std::size_t>(x)]; }

// Counts of a bell of height `height` on `peak` with width `width` (left of the peak)
// and `rightWidth` (from the peak up), rounded to the nearest count.
Histogram bell(std::int32_t height, int peak, int width, int rightWidth) {
  Histogram H{};
  for (int x = 0; x < kLevels; ++x) {
    const double d = x - peak;
    const int b = x < peak ? width : rightWidth;
    at(H, x) = static_cast<std::int32_t>(std::lround(height * std::exp(-d * d / b)));
  }
  return H;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
  return n;
}

using testing::GuardedTables;
using testing::kUntouchedError;
using testing::kUntouchedWidth;
using testing::untouchedTables;

std::string fit(const Histogram& H, Marks& Prags, GuardedTables& t) {
  testing::CapturedRun run;
  gaussCalc1(run.console, run.rows, H, Prags, t.errors, t.widths);
  EXPECT_EQ(run.console.pauses(), 0);
  return run.console.out;
}

// ---- the half error ---------------------------------------------------------------

TEST(GaussHalfError, ResidualsAreSummedInSinglePrecisionInAscendingOrder) {
  // The bell sits 200 levels away at width 3, so its model is 0 and every term is the
  // squared count. 4096^2 = 2^24: adding 1 to it in single precision changes nothing.
  Histogram bigFirst{};
  at(bigFirst, 0) = 4096;
  at(bigFirst, 1) = 1;
  at(bigFirst, 2) = 1;
  EXPECT_EQ(halfError(bigFirst, 0, 2, 200, 1, 3), 16777216.0f);

  Histogram bigLast{};
  at(bigLast, 0) = 1;
  at(bigLast, 1) = 1;
  at(bigLast, 2) = 4096;
  EXPECT_EQ(halfError(bigLast, 0, 2, 200, 1, 3), 16777218.0f);
}

TEST(GaussHalfError, MatchesAHandEvaluation) {
  Histogram H{};
  at(H, 10) = 5;
  at(H, 11) = 9;
  at(H, 12) = 10;
  // Peak 10 on level 12, width 4: models 10/e and 10*e^(-1/4) below it, 10 on it.
  const double r10 = 5.0 - 10.0 * std::exp(-1.0);
  const double r11 = 9.0 - 10.0 * std::exp(-0.25);
  const float first = static_cast<float>(r10 * r10);
  const float expected = static_cast<float>(static_cast<double>(first) + r11 * r11);
  EXPECT_EQ(halfError(H, 10, 12, 12, 10, 4), expected);
  EXPECT_EQ(halfError(H, 12, 12, 12, 10, 4), 0.0f);  // the peak level alone
}

// ---- the plain search -------------------------------------------------------------

TEST(GaussPlainSearch, EqualErrorsKeepTheSmallestWidth) {
  // A half that holds only the peak: its residual is 0 for every width, so all 7197
  // candidates tie at error 0.
  Histogram H{};
  at(H, 30) = 500;
  const HalfFit result = fitHalfWidthPlain(H, 30, 30, 30, 500);
  EXPECT_EQ(result.width, kFirstWidth);
  EXPECT_EQ(result.error, 0.0f);
}

TEST(GaussPlainSearch, MonotoneErrorsEndOnTheFirstOrTheLastWidth) {
  // Empty levels beside the peak: the wider the bell, the more it overshoots them.
  Histogram empty{};
  at(empty, 50) = 1000;
  const HalfFit narrow = fitHalfWidthPlain(empty, 50, 60, 50, 1000);
  EXPECT_EQ(narrow.width, kFirstWidth);
  EXPECT_EQ(narrow.error, halfError(empty, 50, 60, 50, 1000, kFirstWidth));

  // Levels as high as the peak: every wider bell comes closer, up to the last width.
  Histogram flat{};
  for (int x = 50; x <= 55; ++x) at(flat, x) = 1000;
  const HalfFit wide = fitHalfWidthPlain(flat, 50, 55, 50, 1000);
  EXPECT_EQ(wide.width, kLastWidth);
  EXPECT_EQ(wide.error, halfError(flat, 50, 55, 50, 1000, kLastWidth));
}

TEST(GaussPlainSearch, FindsTheWidthABellWasBuiltWith) {
  for (const int width : {3, 17, 250, 7199}) {
    SCOPED_TRACE(width);
    const Histogram H = bell(1000000, 127, width, width);
    EXPECT_EQ(fitHalfWidthPlain(H, 0, 127, 127, 1000000).width, width);
    EXPECT_EQ(fitHalfWidthPlain(H, 127, 255, 127, 1000000).width, width);
  }
}

// ---- the interval trace -----------------------------------------------------------

TEST(GaussFit, TracesAPeakedAndAFlatIntervalByteForByte) {
  Histogram H{};
  at(H, 1) = 1;
  Marks Prags{};
  at(Prags, 2) = kFlatMark;
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);
  // [0, 2]: each half is one empty level next to the peak, whose squared residual
  // e^(-2/b) is smallest at b = 3: e^(-2/3) = 0.513417 in single precision.
  EXPECT_EQ(out,
            "\n\n Interval de calcul: 0 - 2 ; center is 1 with value 1; limits values: 0 , 0"
            "\n for UN error_un= 2, b_un=0"
            "\n maxim: 1 in 1"
            "\n b_optim1=3 ; error_min1=0.51"
            "\n b_optim2=3 ; error_min2=0.513417"
            "\n b_optim=3 ; error_min=1.026834"
            "\n\n Interval de calcul: 2 - 255 ; center is 128 with value 0; limits values: 0 , 0"
            "\n for UN error_un= 1365631, b_un=5334"
            "\nThe interval represents UN\n\n");
  EXPECT_EQ(t.widths[0], 3);
  const double r = std::exp(-1.0 / 3.0);
  const float half = static_cast<float>(r * r);
  EXPECT_EQ(t.errors[0], half + half);
  EXPECT_EQ(t.widths[1], kUntouchedWidth);
  EXPECT_EQ(at(Prags, 0), kGaussMark);
  EXPECT_EQ(at(Prags, 2), kGaussMark);  // the flat mark became a Gauss mark
  EXPECT_EQ(at(Prags, 255), kNoMark);   // the flat interval [2, 255] is left alone
}

struct SpreadCase {
  int closingMark;  // 0: no mark, the whole scale is one interval
  const char* line;
};

class GaussFitSpread : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(GaussFitSpread, PrintsTheFlatReferenceWhateverTheCounts) {
  const SpreadCase& c = GetParam();
  Histogram H{};
  Marks Prags{};
  if (c.closingMark > 0) at(Prags, c.closingMark) = kFlatMark;
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);
  const std::size_t line = out.find(c.line);
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_EQ(out.find("\n for UN "), line) << out;  // the first interval's line
}

// Sums of (x - center)^2 and (prag2 - prag1)^2 / 12, worked out by hand.
INSTANTIATE_TEST_SUITE_P(Intervals, GaussFitSpread,
                         ::testing::Values(
                             SpreadCase{12, "\n for UN error_un= 182, b_un=12\n"},
                             SpreadCase{13, "\n for UN error_un= 231, b_un=14\n"},
                             SpreadCase{0, "\n for UN error_un= 1398144, b_un=5418\n"}));

struct FlatCase {
  const char* name;
  int prag1, prag2;
  std::vector<std::pair<int, std::int32_t>> counts;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

class GaussFitFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(GaussFitFlat, LeavesMarksAndTablesAlone) {
  const FlatCase& c = GetParam();
  Histogram H{};
  for (const auto& [x, count] : c.counts) at(H, x) = count;
  Marks Prags{};
  if (c.prag1 > 0) at(Prags, c.prag1) = kFlatMark;
  at(Prags, c.prag2) = kFlatMark;
  const Marks before = Prags;
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);

  char head[96];
  std::snprintf(head, sizeof head, "\n\n Interval de calcul: %d - %d ;", c.prag1, c.prag2);
  const std::size_t at1 = out.find(head);
  ASSERT_NE(at1, std::string::npos) << out;
  const std::size_t un = out.find("\nThe interval represents UN\n\n", at1);
  EXPECT_NE(un, std::string::npos);
  EXPECT_EQ(out.find("maxim"), std::string::npos);
  EXPECT_EQ(Prags, before);
  EXPECT_EQ(t.widths[0], kUntouchedWidth);
  EXPECT_EQ(t.errors[0], kUntouchedError);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, GaussFitFlat,
    ::testing::Values(FlatCase{"CentreEqualsLeftLimit", 10, 20, {{10, 7}, {15, 7}, {12, 90}}},
                      FlatCase{"CentreEqualsRightLimit", 10, 21, {{15, 7}, {21, 7}, {18, 90}}},
                      FlatCase{"CentreBelowALimit", 10, 20, {{15, 3}, {20, 4}, {17, 90}}},
                      // prag2 = prag1 + 1: the centre is the lower limit itself.
                      FlatCase{"NeighbouringLevels", 40, 41, {{40, 1}, {41, 0}}}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

TEST(GaussFit, PlateauPeakIsItsLowestLevel) {
  Histogram H{};
  for (const int x : {13, 15, 17}) at(H, x) = 50;
  at(H, 14) = 20;
  at(H, 16) = 20;
  Marks Prags{};
  at(Prags, 10) = kFlatMark;
  at(Prags, 20) = kFlatMark;
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);
  EXPECT_NE(out.find("\n maxim: 50 in 13\n b_optim1="), std::string::npos) << out;
}

// ---- fitted widths ----------------------------------------------------------------

struct BellCase {
  int peak, width;
};

class GaussFitBell : public ::testing::TestWithParam<BellCase> {};

TEST_P(GaussFitBell, RecoversTheWidthAndMarksBothEndsOfTheScale) {
  const BellCase& c = GetParam();
  const Histogram H = bell(1000000, c.peak, c.width, c.width);
  Marks Prags{};
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);
  EXPECT_EQ(t.widths[0], c.width);
  EXPECT_EQ(t.widths[1], kUntouchedWidth);
  Marks expected{};
  at(expected, 0) = kGaussMark;
  at(expected, kMaxLevel) = kGaussMark;
  EXPECT_EQ(Prags, expected);
  char line[64];
  std::snprintf(line, sizeof line, "\n maxim: 1000000 in %d\n", c.peak);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Widths, GaussFitBell,
                         ::testing::Values(BellCase{127, 3}, BellCase{127, 50},
                                           BellCase{100, 400}, BellCase{127, 7199}));

TEST(GaussFit, WidthIsTheTruncatedMeanOfTheHalves) {
  // Left of the peak the bell was built with width 40, from it up with 61.
  const Histogram H = bell(100000, 100, 40, 61);
  Marks Prags{};
  at(Prags, 40) = kFlatMark;
  at(Prags, 160) = kFlatMark;
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);
  EXPECT_NE(out.find("\n b_optim1=40 ; "), std::string::npos) << out;
  EXPECT_NE(out.find("\n b_optim2=61 ; "), std::string::npos) << out;
  EXPECT_EQ(t.widths[0], 50);

  // The recorded error is that of width 50 over both halves, the peak in each.
  auto sum = [&](int from, int to) {
    float s = 0.0f;
    for (int x = from; x <= to; ++x) {
      const double r = at(H, x) -
                       100000.0 * std::exp(-std::pow(x - 100.0, 2.0) / 50.0);
      s = static_cast<float>(static_cast<double>(s) + std::pow(r, 2.0));
    }
    return s;
  };
  EXPECT_EQ(t.errors[0], sum(40, 100) + sum(100, 160));
  EXPECT_EQ(t.errorGuard[0], kUntouchedError);
}

TEST(GaussFit, PeaksPastTheTableAreTracedAndMarkedButNotRecorded) {
  // 21 peaked intervals [2k, 2k + 2]. The count on limit 2k sits where a bell of
  // width 3 + k passes one level from the peak, so interval k fits 3 + k on its left
  // half and 4 + k on its right half: its width is (7 + 2k) / 2 = 3 + k.
  constexpr int kPeaks = kFitTableSize + 1;
  constexpr std::int32_t kTop = 100000;
  Histogram H{};
  Marks Prags{};
  for (int k = 0; k <= kPeaks; ++k) {
    at(H, 2 * k) = static_cast<std::int32_t>(std::lround(kTop * std::exp(-1.0 / (3 + k))));
    if (k < kPeaks) at(H, 2 * k + 1) = kTop;
    if (k > 0) at(Prags, 2 * k) = kFlatMark;
  }
  GuardedTables t = untouchedTables();
  const std::string out = fit(H, Prags, t);

  EXPECT_EQ(occurrences(out, "\n maxim: "), static_cast<std::size_t>(kPeaks));
  EXPECT_EQ(occurrences(out, "\n b_optim="), static_cast<std::size_t>(kPeaks));
  EXPECT_NE(out.find("\n\n Interval de calcul: 40 - 42 ;"), std::string::npos);
  for (int k = 0; k < kFitTableSize; ++k) EXPECT_EQ(t.widths[static_cast<std::size_t>(k)], 3 + k);
  for (const float e : t.errors) EXPECT_NE(e, kUntouchedError);
  const GuardedTables untouched = untouchedTables();
  EXPECT_EQ(t.widthGuard, untouched.widthGuard);
  EXPECT_EQ(t.errorGuard, untouched.errorGuard);
  for (int k = 0; k <= kPeaks; ++k) EXPECT_EQ(at(Prags, 2 * k), kGaussMark) << 2 * k;
  EXPECT_EQ(at(Prags, kMaxLevel), kNoMark);  // [42, 255] is flat
}

}  // namespace
}  // namespace histseg
