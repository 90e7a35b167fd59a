/*
 * Checks itervaleGauss, which slides a sub-interval of up to 24 levels over every marked interval
 * and puts a Gauss mark on both its limits when its centre mean beats both edge means. Each test
 * builds a histogram and flat marks, runs screen(), and then looks at two results: the trace,
 * which names every sub-interval and its means, and the marks array changed in place. screenLine()
 * builds expected trace lines, while screenedSpans() reads the limits back out of a trace when the
 * means do not matter. Starts are 18 levels apart, so full neighbours overlap by six levels.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/intervals.hpp"
#include "support/capture_console.hpp"

namespace histseg {
namespace {

using Span = std::pair<int, int>;  // first and last level of a screened sub-interval

// Must match the trace byte for byte, because it is used both to build expected lines and to find
// printed ones. It is an array, not a pointer, so sizeof gives its length plus the closing null.
const char kLineHead[] = "\n\n Intrval de calcul: ";

// The means come in the order of the trace, left, right, centre, which is not their order along
// the scale. They are passed as finished text so that the two printed decimals are compared too.
std::string screenLine(int k, int last, const char* left, const char* right,
                       const char* centre) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%s%d - %d ; medii: %s, %s, %s", kLineHead, k, last, left,
                right, centre);
  return buffer;
}

// The sub-intervals named by the trace, in the order they were screened.
std::vector<Span> screenedSpans(const std::string& out) {
  std::vector<Span> spans;
  for (std::size_t at = out.find(kLineHead); at != std::string::npos;
       at = out.find(kLineHead, at + 1)) {
    int k = -1, last = -1;
    // The offset skips the head without its closing null, so parsing starts at the first number. A
    // line counts only if both limits were read.
    if (std::sscanf(out.c_str() + at + sizeof kLineHead - 1, "%d - %d", &k, &last) == 2) {
      spans.emplace_back(k, last);
    }
  }
  return spans;
}

std::vector<int> markedLevels(const Marks& Prags, std::int32_t value) {
  std::vector<int> levels;
  for (int i = 0; i < kLevels; ++i) {
    if (Prags[static_cast<std::size_t>(i)] == value) levels.push_back(i);
  }
  return levels;
}

void setRange(Histogram& H, int from, int to, std::int32_t count) {
  for (int x = from; x <= to; ++x) H[static_cast<std::size_t>(x)] = count;
}

// Runs one pass on a fresh console and returns its trace. Prags is both input and output: a caller
// that needs the marks from before the pass must copy them first.
std::string screen(const Histogram& H, Marks& Prags) {
  testing::CapturedRun run;
  itervaleGauss(run.console, H, Prags);
  EXPECT_EQ(run.console.pauses(), 0);
  return run.console.out;
}

// The 14 starts of one interval 0..255: every 18 levels, the last one stretched to 255.
const std::vector<Span> kWholeScale{{0, 23},    {18, 41},   {36, 59},   {54, 77},  {72, 95},
                                    {90, 113},  {108, 131}, {126, 149}, {144, 167}, {162, 185},
                                    {180, 203}, {198, 221}, {216, 239}, {234, 255}};

TEST(Screening, WithoutMarksTheWholeScaleIsOneInterval) {
  const Histogram H{};
  Marks Prags{};
  const std::string out = screen(H, Prags);
  std::string expected;
  for (const auto& [k, last] : kWholeScale) expected += screenLine(k, last, "0.00", "0.00", "0.00");
  // Comparing the whole trace, not searching in it, also proves that nothing else is printed and
  // that the order is ascending. The means are all 0, and 0 is not above 0, so no mark is set.
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Prags, Marks{});
}

// The mean is six truncated sixths added up: 6 * 166 = 996, not 1000. All three means are equal,
// so the strict comparison fails everywhere and the flat mark survives.
TEST(Screening, ConstantHistogramMarksNothing) {
  Histogram H{};
  H.fill(1000);  // 1000 / 6 = 166 per level
  Marks Prags{};
  Prags[100] = kFlatMark;
  const std::string out = screen(H, Prags);
  EXPECT_NE(out.find(screenLine(0, 23, "996.00", "996.00", "996.00")), std::string::npos);
  EXPECT_TRUE(markedLevels(Prags, kGaussMark).empty());
  EXPECT_EQ(markedLevels(Prags, kFlatMark), std::vector<int>{100});
}

// Sub-intervals of one interval p..p+L by its length L.
struct LengthCase {
  int length;
  std::vector<Span> offsets;  // relative to p
};

class SubIntervalsByLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SubIntervalsByLength, StartsAndLimits) {
  const int p = 100;
  const LengthCase& c = GetParam();
  const Histogram H{};
  Marks Prags{};
  Prags[static_cast<std::size_t>(p)] = kFlatMark;
  Prags[static_cast<std::size_t>(p + c.length)] = kFlatMark;
  std::vector<Span> inside;
  for (const Span& s : screenedSpans(screen(H, Prags))) {
    // The marks at p and p + length also create an interval on each side, and their sub-intervals
    // are in the same trace. This keeps only starts inside the tested interval and makes them
    // relative to p.
    if (s.first >= p && s.first < p + c.length) inside.emplace_back(s.first - p, s.second - p);
  }
  EXPECT_EQ(inside, c.offsets);
}

// The lengths sit on both sides of each change. A start at offset s is screened only if s + 17
// does not pass the upper limit, and it ends at s + 23 or at that limit, whichever is lower. For
// length 35 the start 18 just fits, as 18 + 17 = 35, and ends at 35; for length 34 it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SubIntervalsByLength,
    ::testing::Values(LengthCase{1, {}}, LengthCase{16, {}}, LengthCase{17, {{0, 17}}},
                      LengthCase{23, {{0, 23}}}, LengthCase{24, {{0, 23}}},
                      LengthCase{34, {{0, 23}}}, LengthCase{35, {{0, 23}, {18, 35}}},
                      LengthCase{41, {{0, 23}, {18, 41}}}, LengthCase{42, {{0, 23}, {18, 41}}},
                      LengthCase{52, {{0, 23}, {18, 41}}},
                      LengthCase{53, {{0, 23}, {18, 41}, {36, 53}}},
                      LengthCase{59, {{0, 23}, {18, 41}, {36, 59}}},
                      LengthCase{60, {{0, 23}, {18, 41}, {36, 59}}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) {
      std::string name("L");
      name += std::to_string(info.param.length);
      return name;
    });

// One interval 100..123 screened as a single sub-interval: left edge 100..105, centre
// 108..113 (around 111), right edge 118..123; each part flat at its own count.
struct MeansCase {
  // The counts are listed in level order, but the texts follow the trace, with the centre last.
  // Mixing up the two orders would swap the right and centre means.
  const char* name;
  std::int32_t left, centre, right;
  const char* leftText;
  const char* rightText;
  const char* centreText;
  bool marked;
};

class MeansTest : public ::testing::TestWithParam<MeansCase> {};

TEST_P(MeansTest, CentreMustStandStrictlyAboveBothEdges) {
  const MeansCase& c = GetParam();
  Histogram H{};
  setRange(H, 100, 105, c.left);
  setRange(H, 108, 113, c.centre);
  setRange(H, 118, 123, c.right);
  Marks Prags{};
  Prags[100] = kFlatMark;
  // Level 123 is also the first level of the next interval, where it falls in the left edge of 123
  // to 146. The centre there is empty, so that sub-interval cannot add marks of its own.
  Prags[123] = kFlatMark;
  const std::string out = screen(H, Prags);
  EXPECT_NE(out.find(screenLine(100, 123, c.leftText, c.rightText, c.centreText)),
            std::string::npos)
      << out;
  if (c.marked) {
    // A passing sub-interval overwrites the flat marks on its limits, so 100 and 123 now hold
    // Gauss marks.
    EXPECT_EQ(markedLevels(Prags, kGaussMark), (std::vector<int>{100, 123}));
  } else {
    EXPECT_TRUE(markedLevels(Prags, kGaussMark).empty());
    EXPECT_EQ(markedLevels(Prags, kFlatMark), (std::vector<int>{100, 123}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Means, MeansTest,
    ::testing::Values(
        MeansCase{"CentreEqualsLeft", 60, 60, 0, "60.00", "0.00", "60.00", false},
        MeansCase{"CentreEqualsRight", 0, 66, 66, "0.00", "66.00", "66.00", false},
        MeansCase{"CentreAboveBoth", 60, 66, 30, "60.00", "30.00", "66.00", true},
        MeansCase{"CentreBelowLeft", 66, 60, 0, "66.00", "0.00", "60.00", false},
        // 5 / 6 truncates to 0: a centre of fives is no higher than empty edges.
        MeansCase{"SixthsOfFiveAreZero", 0, 5, 0, "0.00", "0.00", "0.00", false},
        MeansCase{"SixthsOfElevenAreOne", 0, 11, 0, "0.00", "0.00", "6.00", true},
        // 6 and 11 both give a sixth of 1: equal means, though the counts differ.
        MeansCase{"SixthsOfSixAndElevenAreEqual", 6, 11, 0, "6.00", "0.00", "6.00", false}),
    [](const ::testing::TestParamInfo<MeansCase>& info) { return info.param.name; });

TEST(Screening, SixthsAreTruncatedOneCountAtATime) {
  // Centre 108..113 holds 6, 7, 8, 9, 10, 11: six sixths of 1, not 51 / 6.
  Histogram H{};
  // These are exactly the counts whose truncated sixth is 1. The levels beside them are empty, so
  // a centre window shifted by one level would lose a count and give 5.00.
  for (int i = 0; i < 6; ++i) H[static_cast<std::size_t>(108 + i)] = 6 + i;
  Marks Prags{};
  Prags[100] = kFlatMark;
  Prags[123] = kFlatMark;
  const std::string out = screen(H, Prags);
  EXPECT_NE(out.find(screenLine(100, 123, "0.00", "0.00", "6.00")), std::string::npos) << out;
}

TEST(Screening, EdgesOfTheScaleCanBeMarked) {
  Histogram H{};
  setRange(H, 8, 13, 60);     // centre of 0..23
  // The sub-interval is cut at 255, which moves its centre: (234 + 255) / 2 truncates to 244, and
  // the six levels run from 244 - 3 to 244 + 2.
  setRange(H, 241, 246, 60);  // centre of 234..255 (around 244)
  Marks Prags{};
  const std::string out = screen(H, Prags);
  EXPECT_EQ(markedLevels(Prags, kGaussMark), (std::vector<int>{0, 23, 234, 255}));
  EXPECT_EQ(out.find(screenLine(0, 23, "0.00", "0.00", "60.00")), 0u);
  const std::string last = screenLine(234, 255, "0.00", "0.00", "60.00");
  // Stops the test if the trace is too short; otherwise the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// Levels 54 to 59 are the right edge of the first sub-interval and the left edge of the second.
// They stay empty, so both pass, and the marks at 54 and 59 each lie inside the other sub-interval
// without replacing its limits.
TEST(Screening, TwoOverlappingPassingSubIntervalsLeaveFourMarks) {
  Histogram H{};
  setRange(H, 44, 49, 60);  // centre of 36..59
  setRange(H, 62, 67, 60);  // centre of 54..77
  Marks Prags{};
  const std::string out = screen(H, Prags);
  EXPECT_EQ(markedLevels(Prags, kGaussMark), (std::vector<int>{36, 54, 59, 77}));
  EXPECT_NE(out.find(screenLine(36, 59, "0.00", "0.00", "60.00")), std::string::npos);
  EXPECT_NE(out.find(screenLine(54, 77, "0.00", "0.00", "60.00")), std::string::npos);
}

TEST(Screening, MarksOfThePassDoNotSplitItsIntervals) {
  // Interval 0..100 marks 18 and 41; the pass must still screen 100..255 from 100,
  // and the rest of 0..100 from its own starts, exactly as without any peak.
  Marks start{};
  start[100] = kFlatMark;
  // screen() needs an array it may change, so the reference run gets its own copy and start stays
  // unchanged for the second run.
  Marks quiet = start;
  const std::vector<Span> expected = screenedSpans(screen(Histogram{}, quiet));

  Histogram H{};
  setRange(H, 26, 31, 60);  // centre of 18..41
  Marks Prags = start;
  const std::vector<Span> spans = screenedSpans(screen(H, Prags));
  EXPECT_EQ(markedLevels(Prags, kGaussMark), (std::vector<int>{18, 41}));
  EXPECT_EQ(spans, expected);
  // The written list is needed besides the comparison of the two runs, which would also hold if
  // both went wrong in the same way.
  EXPECT_EQ(spans, (std::vector<Span>{{0, 23},
                                      {18, 41},
                                      {36, 59},
                                      {54, 77},
                                      {72, 95},
                                      {100, 123},
                                      {118, 141},
                                      {136, 159},
                                      {154, 177},
                                      {172, 195},
                                      {190, 213},
                                      {208, 231},
                                      {226, 249}}));
}

}  // namespace
}  // namespace histseg
