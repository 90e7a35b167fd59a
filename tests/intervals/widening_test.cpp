#include <gtest/gtest.h>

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
#include "intervals/intervals.hpp"
#include "support/capture_console.hpp"

namespace histseg {
namespace {

using Mark = std::pair<int, std::int32_t>;  // level, cell value

// Histogram and Marks are the same array type, so one accessor serves both.
std::int32_t& at(Histogram& H, int x) { return H[static_cast<std::size_t>(x)]; }

Marks marksOf(const std::vector<Mark>& marks) {
  Marks Prags{};
  for (const auto& [level, value] : marks) at(Prags, level) = value;
  return Prags;
}

std::vector<Mark> marksIn(const Marks& Prags) {
  std::vector<Mark> marks;
  for (int i = 0; i < kLevels; ++i) {
    if (Prags[static_cast<std::size_t>(i)] != kNoMark) {
      marks.emplace_back(i, Prags[static_cast<std::size_t>(i)]);
    }
  }
  return marks;
}

// Every line of the trace, each with its leading newlines.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t text = out.find_first_not_of('\n', start);
    if (text == std::string::npos) text = out.size();
    const std::size_t end = out.find('\n', text);
    lines.push_back(out.substr(start, (end == std::string::npos ? out.size() : end) - start));
    start = end == std::string::npos ? out.size() : end;
  }
  return lines;
}

std::vector<std::string> linesStarting(const std::string& out, const std::string& head) {
  std::vector<std::string> picked;
  for (const std::string& line : linesOf(out)) {
    if (line.rfind(head, 0) == 0) picked.push_back(line);
  }
  return picked;
}

std::string limitsLine(int prag1, int prag2, int b_optim) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "\n\n prag1=%d, prag2=%d, b_optim=%i", prag1, prag2,
                b_optim);
  return buffer;
}

std::string widen(const Histogram& H, Marks& Prags, const WidthTable& Bopt,
                  const ErrorTable& Errors = ErrorTable{}) {
  testing::CapturedRun run;
  transformGauss(run.console, H, Prags, Errors, Bopt);
  EXPECT_EQ(run.console.pauses(), 0);
  EXPECT_TRUE(run.console.err.empty());
  return run.console.out;
}

// 100 * exp(-(x - 80)^2 / 50), rounded.
Histogram singleBell() {
  Histogram H{};
  for (int x = 0; x < kLevels; ++x) {
    const double d = x - 80.0;
    at(H, x) = static_cast<std::int32_t>(std::lround(100.0 * std::exp(-d * d / 50.0)));
  }
  return H;
}

const std::vector<Mark> kSingleBellMarks{
    {20, kFlatMark}, {70, kGaussMark}, {90, kGaussMark}, {150, kFlatMark}};

// ---- whole bells ----------------------------------------------------------------

TEST(Widening, SingleBellMovesBothLimitsToTheMidpoints) {
  const Histogram H = singleBell();
  Marks Prags = marksOf(kSingleBellMarks);
  const WidthTable Bopt{50};
  const ErrorTable Errors{1.5f, 2.5f, 3.5f};
  const std::string out = widen(H, Prags, Bopt, Errors);

  // Left midpoint (20 + 70) / 2 = 45, right midpoint (150 + 90) / 2 = 120; every
  // residual of the rounded bell is below 0.5, so only the midpoints stop the limits.
  EXPECT_EQ(marksIn(Prags), (std::vector<Mark>{{20, kFlatMark}, {46, kGaussMark},
                                              {119, kGaussMark}, {150, kFlatMark}}));
  const std::vector<std::string> left = linesStarting(out, "\n LEFT: ");
  const std::vector<std::string> right = linesStarting(out, "\n RIGHT: ");
  ASSERT_EQ(left.size(), 25u);
  ASSERT_EQ(right.size(), 30u);
  // Level 69: count 9 against 100 * e^(-121/50) = 8.892.
  EXPECT_EQ(left.front(), "\n LEFT: e_q=24.00, e_q1=0.11, e_q2=0.00");
  // Level 45: count 0 against a model of 2e-9, so the residual prints as -0.00.
  EXPECT_EQ(left.back(), "\n LEFT: e_q=0.00, e_q1=-0.00, e_q2=0.00");
  EXPECT_EQ(right.front(), "\n RIGHT: e_q=-29.00, e_q1=0.11, e_q2=0.00");
  EXPECT_EQ(right.back(), "\n RIGHT: e_q=0.00, e_q1=-0.00, e_q2=0.00");

  const std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 58u);
  EXPECT_EQ(lines.front(), limitsLine(70, 90, 50));
  // The squared rounding errors of the bell over 46..80 and 80..119.
  EXPECT_EQ(lines[lines.size() - 2], "\n b_optim=50 ; error_min=3.680975");
  EXPECT_EQ(lines.back(), limitsLine(46, 119, 50));  // 255 stays a lone Gauss limit
  EXPECT_EQ(Errors, (ErrorTable{1.5f, 2.5f, 3.5f}));
}

TEST(Widening, LargeResidualStopsTheLeftLimitBeforeTheMidpoint) {
  Histogram H = singleBell();
  for (int x = 0; x < 66; ++x) at(H, x) += 30;
  Marks Prags = marksOf(kSingleBellMarks);
  const std::string out = widen(H, Prags, WidthTable{50});

  EXPECT_EQ(marksIn(Prags), (std::vector<Mark>{{20, kFlatMark}, {66, kGaussMark},
                                              {119, kGaussMark}, {150, kFlatMark}}));
  const std::vector<std::string> left = linesStarting(out, "\n LEFT: ");
  ASSERT_EQ(left.size(), 5u);  // levels 69 down to 65
  // Level 65: count 1 + 30 against 100 * e^(-225/50) = 1.111.
  EXPECT_EQ(left.back(), "\n LEFT: e_q=20.00, e_q1=29.89, e_q2=0.00");
  EXPECT_EQ(linesOf(out).back(), limitsLine(66, 119, 50));
}

TEST(Widening, RightNeighbourOfOneIntervalIsTheLeftNeighbourOfTheNext) {
  Histogram H{};
  for (int x = 0; x < kLevels; ++x) {
    const double a = x - 60.0;
    const double b = x - 120.0;
    at(H, x) = static_cast<std::int32_t>(
        std::lround(100.0 * std::exp(-a * a / 40.0) + 80.0 * std::exp(-b * b / 40.0)));
  }
  Marks Prags = marksOf({{20, kFlatMark},
                         {50, kGaussMark},
                         {70, kGaussMark},
                         {110, kGaussMark},
                         {130, kGaussMark}});
  const std::string out = widen(H, Prags, WidthTable{40, 40});

  // The second interval starts with neighbour 110, its own left limit, so its left
  // limit runs down past the first interval's right limit 89 and clears it.
  EXPECT_EQ(linesStarting(out, "\n\n prag1="),
            (std::vector<std::string>{limitsLine(50, 70, 40), limitsLine(36, 89, 40),
                                      limitsLine(110, 130, 40), limitsLine(66, 191, 40)}));
  EXPECT_EQ(marksIn(Prags), (std::vector<Mark>{{20, kFlatMark}, {36, kGaussMark},
                                              {66, kGaussMark}, {191, kGaussMark}}));
}

// ---- pairing of the Gauss limits --------------------------------------------------

struct PairingCase {
  const char* name;
  std::vector<Mark> marks;
  std::vector<std::int32_t> widths;
  std::vector<std::pair<int, std::int32_t>> counts;
  std::vector<std::string> limitLines;  // start and end line of every widening
  std::size_t leftLines, rightLines;    // levels tested below and above, all widenings
  std::vector<Mark> after;
};

void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

class WideningPairs : public ::testing::TestWithParam<PairingCase> {};

TEST_P(WideningPairs, WidensTheExpectedIntervals) {
  const PairingCase& c = GetParam();
  Histogram H{};
  for (const auto& [x, count] : c.counts) at(H, x) = count;
  Marks Prags = marksOf(c.marks);
  WidthTable Bopt{};
  for (std::size_t n = 0; n < c.widths.size(); ++n) Bopt[n] = c.widths[n];
  const std::string out = widen(H, Prags, Bopt);
  EXPECT_EQ(linesStarting(out, "\n\n prag1="), c.limitLines) << out;
  EXPECT_EQ(linesStarting(out, "\n LEFT: ").size(), c.leftLines);
  EXPECT_EQ(linesStarting(out, "\n RIGHT: ").size(), c.rightLines);
  EXPECT_EQ(marksIn(Prags), c.after);
}

// With an empty histogram every residual is 0, so a limit moves until the distance
// from the midpoint is 0 (or, with the neighbour on its own side, to the scale's end).
INSTANTIATE_TEST_SUITE_P(
    Walk, WideningPairs,
    ::testing::Values(
        // a < b < c: [a, b] is widened, then c pairs with level 255. The count 50 at
        // 117 stops the second left limit, which would otherwise run down to 0.
        PairingCase{"ThreeGaussLimits",
                    {{100, kGaussMark}, {110, kGaussMark}, {120, kGaussMark}},
                    {5, 6},
                    {{117, 50}},
                    {limitsLine(100, 110, 5), limitsLine(51, 114, 5), limitsLine(120, 255, 6),
                     limitsLine(118, 255, 6)},
                    53, 5,
                    {{51, kGaussMark}, {114, kGaussMark}, {118, kGaussMark}}},
        PairingCase{"FlatMarkSplitsAPair",
                    {{30, kGaussMark}, {40, kFlatMark}, {50, kGaussMark}, {60, kGaussMark}},
                    {7},
                    {},
                    {limitsLine(50, 60, 7), limitsLine(46, 156, 7)},
                    5, 97,
                    {{30, kGaussMark}, {40, kFlatMark}, {46, kGaussMark}, {156, kGaussMark}}},
        PairingCase{"FlatMarkOnTheLastLevel",
                    {{200, kGaussMark}, {255, kFlatMark}},
                    {7},
                    {},
                    {},
                    0, 0,
                    {{200, kGaussMark}, {255, kFlatMark}}},
        // 255 closes the pair without a mark of its own and keeps its 0.
        PairingCase{"UnmarkedLastLevel",
                    {{200, kGaussMark}},
                    {7},
                    {},
                    {limitsLine(200, 255, 7), limitsLine(101, 255, 7)},
                    100, 0,
                    {{101, kGaussMark}}},
        // Level 0 as a limit: nothing below it to test.
        PairingCase{"GaussMarkOnLevelZero",
                    {{0, kGaussMark}, {30, kGaussMark}, {100, kFlatMark}},
                    {7},
                    {},
                    {limitsLine(0, 30, 7), limitsLine(0, 64, 7)},
                    0, 35,
                    {{0, kGaussMark}, {64, kGaussMark}, {100, kFlatMark}}},
        // Without a recorded width the pair stays, prints nothing and keeps the
        // neighbour limit 0; the next pair takes the next entry and the midpoint 15.
        PairingCase{"PairWithoutWidth",
                    {{10, kGaussMark}, {20, kGaussMark}, {30, kGaussMark}, {40, kGaussMark},
                     {200, kFlatMark}},
                    {0, 9},
                    {},
                    {limitsLine(30, 40, 9), limitsLine(16, 119, 9)},
                    15, 80,
                    {{10, kGaussMark}, {16, kGaussMark}, {119, kGaussMark}, {200, kFlatMark}}},
        // Neighbour on the very next level: the right midpoint is the limit itself, so
        // only the residual (100 at 60) stops it, past the flat mark at 51.
        PairingCase{"NeighbourOnTheNextLevel",
                    {{40, kGaussMark}, {50, kGaussMark}, {51, kFlatMark}},
                    {7},
                    {{60, 100}},
                    {limitsLine(40, 50, 7), limitsLine(21, 59, 7)},
                    20, 10,
                    {{21, kGaussMark}, {59, kGaussMark}}}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

TEST(Widening, PairsPastTheTableAreLeftAlone) {
  // 21 pairs [5k + 1, 5k + 3] between flat marks at 5k and 5k + 5: each midpoint is
  // the first level tested, so a widened pair prints one LEFT and one RIGHT line and
  // keeps its limits.
  constexpr int kPairs = kFitTableSize + 1;
  std::vector<Mark> marks;
  for (int k = 0; k <= kPairs; ++k) marks.emplace_back(5 * k, kFlatMark);
  for (int k = 0; k < kPairs; ++k) {
    marks.emplace_back(5 * k + 1, kGaussMark);
    marks.emplace_back(5 * k + 3, kGaussMark);
  }
  Marks Prags = marksOf(marks);
  const Marks before = Prags;
  WidthTable Bopt{};
  for (int n = 0; n < kFitTableSize; ++n) Bopt[static_cast<std::size_t>(n)] = 3 + n;
  const std::string out = widen(Histogram{}, Prags, Bopt);

  std::vector<std::string> expected;
  for (int k = 0; k < kFitTableSize; ++k) {
    expected.push_back(limitsLine(5 * k + 1, 5 * k + 3, 3 + k));
    expected.push_back(limitsLine(5 * k + 1, 5 * k + 3, 3 + k));
  }
  EXPECT_EQ(linesStarting(out, "\n\n prag1="), expected);
  EXPECT_EQ(linesStarting(out, "\n LEFT: ").size(), static_cast<std::size_t>(kFitTableSize));
  EXPECT_EQ(Prags, before);
}

// ---- the limit test ---------------------------------------------------------------

struct StopCase {
  std::int32_t belowCount;  // count at level 40, where the distance term is 20
  std::int32_t aboveCount;  // count at level 52, where the distance term is -101
  int prag1, prag2;         // limits after the widening
};

class WideningStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(WideningStop, EqualMagnitudeStopsTheLimit) {
  // Gauss limits 41 and 51 over empty counts: the model height is 0 and the residual
  // is the count. No neighbour below, so the left midpoint is 41 / 2 = 20; none above
  // either, so the right one is (255 + 51) / 2 = 153.
  const StopCase& c = GetParam();
  Histogram H{};
  at(H, 40) = c.belowCount;
  at(H, 52) = c.aboveCount;
  Marks Prags = marksOf({{41, kGaussMark}, {51, kGaussMark}});
  const std::string out = widen(H, Prags, WidthTable{8});
  EXPECT_EQ(linesOf(out).back(), limitsLine(c.prag1, c.prag2, 8));
  EXPECT_EQ(marksIn(Prags), (std::vector<Mark>{{c.prag1, kGaussMark}, {c.prag2, kGaussMark}}));
}

INSTANTIATE_TEST_SUITE_P(Limits, WideningStop,
                         ::testing::Values(StopCase{20, 101, 41, 51}, StopCase{19, 100, 21, 152},
                                           StopCase{20, 100, 41, 152},
                                           StopCase{19, 101, 21, 51}));

struct PeakCase {
  const char* name;
  std::vector<std::pair<int, std::int32_t>> counts;  // inside [40, 50]
  std::int32_t b_optim;
  const char* firstLeft;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class WideningPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(WideningPeak, CentresTheModelOnTheLowestHighestCount) {
  const PeakCase& c = GetParam();
  Histogram H{};
  for (const auto& [x, count] : c.counts) at(H, x) = count;
  Marks Prags = marksOf({{40, kGaussMark}, {50, kGaussMark}});
  const std::string out = widen(H, Prags, WidthTable{c.b_optim});
  const std::vector<std::string> left = linesStarting(out, "\n LEFT: ");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), c.firstLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, WideningPeak,
    ::testing::Values(
        // Peak 100 on the left limit 40: model at 39 is 100 * e^(-1/4) = 77.88.
        PeakCase{"OnTheLeftLimit", {{40, 100}, {41, 90}, {45, 60}, {50, 10}}, 4,
                 "\n LEFT: e_q=19.00, e_q1=-77.88, e_q2=0.00"},
        // 100 on 43 and 47: centred on 43, the model at 39 is 100 * e^(-16/16) = 36.79.
        PeakCase{"OnAPlateau", {{43, 100}, {45, 30}, {47, 100}}, 16,
                 "\n LEFT: e_q=19.00, e_q1=-36.79, e_q2=0.00"}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace histseg
