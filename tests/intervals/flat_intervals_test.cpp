/*
 * Runs the flat-interval scan on small hand-built histograms and compares its console text,
 * pauses, marks and two result limits with values worked out by hand. The expected trace is built
 * from line helpers that follow the layout of 14 overlapping windows, one starting every 18
 * levels. Each test passes a histogram through runScan, which gathers everything the stage
 * produced into an Outcome, and then checks that against the expected windows and summary. The
 * ratio in the trace is the spread VMax - VMin divided by the number of levels in the window, so a
 * change to the layout or the limit shifts many expected values together.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/intervals.hpp"
#include "support/capture_console.hpp"

namespace histseg {
namespace {

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this position on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  // Text beyond 511 characters would be cut silently, so a longer trace line needs a larger
  // buffer.
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// The five trace lines of the scan; the ratios are passed as the text they must print.
std::string flatLine(int k, int a, int b, long vmax, long vmin, const char* res) {
  return format("\n Interval %d; prag1=%d, prag2=%d,  VMax= %li, VMin=%li, res=%s \n", k, a, b,
                vmax, vmin, res);
}
// Reports a run once it has ended: ahead of the steep line of the window that broke it, or after
// window 13's own flat line when the run reaches the end.
std::string runLine(int windows, int first, int last) {
  return format(
      "\n Continuous quasi-constant interval %d with the limits (thresholds):  %d si %d \n",
      windows, first, last);
}
std::string steepLine(int k, long vmax, long vmin, const char* res) {
  return format("\n Interval %d;  VMax= %li; VMin=%li , res=%s \n", k, vmax, vmin, res);
}
std::string longestLine(int windows, int first, int last) {
  return format(
      "\n Quasi-constant interval with maxim %d sub-intervals with the limits:  %d si %d \n",
      windows, first, last);
}
const std::string kNoneLine = "\n Not detected any quasi-constant interval \n";

// A window that is 24 levels wide (13 is the exception: 234..254) and flat at `count`.
std::string flatWindow(int k, long count) {
  // Neighbouring windows share six levels: window 0 is 0..23 and window 1 is 18..41. Window 13
  // starts at 234 and would end at 257, past the last level, hence its own end at 254.
  const int a = 18 * k;
  const int b = k == 13 ? 254 : a + 23;
  return flatLine(k, a, b, count, count, "0.000000");
}

// Returns the levels in ascending order and accepts any value but kNoMark, so a test that cares
// about the kind of mark has to check it separately.
std::vector<int> markedLevels(const Marks& Prags) {
  std::vector<int> levels;
  for (int i = 0; i < kLevels; ++i) {
    if (Prags[static_cast<std::size_t>(i)] != kNoMark) levels.push_back(i);
  }
  return levels;
}

struct Outcome {
  std::string out;
  // Lengths of the output at the moment of each pause, which ties a pause to its place in the
  // text.
  std::vector<std::size_t> pauseAt;
  Marks Prags{};
  std::int32_t pragm1 = -7;  // sentinels: the stage must leave them alone without a run
  std::int32_t pragm2 = -9;
};

Outcome runScan(const Histogram& H, std::int32_t leftover = kGaussMark) {
  Outcome o;
  // Filling all levels with an old mark first shows whether the stage clears the array before it
  // sets its own.
  o.Prags.fill(leftover);
  testing::CapturedRun run;
  pragHNT(run.console, H, o.pragm1, o.pragm2, o.Prags);
  o.out = run.console.out;
  o.pauseAt = run.console.pauseAt;
  return o;
}

// Checks the whole trace window by window, and that the pause after window k comes
// right after that window's lines (none after window 13).
void expectTrace(const Outcome& o, const std::vector<std::string>& windows,
                 const std::string& summary) {
  // A failed ASSERT leaves this helper but not the calling test, whose later checks still run. The
  // count also matters for the pauses, since the last element is the one that gets none.
  ASSERT_EQ(windows.size(), 14u);
  std::string expected;
  std::vector<std::size_t> pauses;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    expected += windows[k];
    if (k + 1 < windows.size()) pauses.push_back(expected.size());
  }
  expected += summary;
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.pauseAt, pauses);
}

// A plateau of 20, a ramp up to 380 at level 107, a ramp down to 20 at level 143, then a plateau
// of 5. Window 3 (54..77) reaches 80 at its last level, so its ratio is (80 - 20) / 24 = 2.5 and
// the first run ends with window 2, at level 59.
Histogram workedExample() {
  Histogram H{};
  for (int x = 0; x <= 71; ++x) H[static_cast<std::size_t>(x)] = 20;
  for (int x = 72; x <= 107; ++x) H[static_cast<std::size_t>(x)] = 20 + 10 * (x - 71);
  for (int x = 108; x <= 143; ++x) H[static_cast<std::size_t>(x)] = 380 - 10 * (x - 107);
  for (int x = 144; x <= 255; ++x) H[static_cast<std::size_t>(x)] = 5;
  return H;
}

TEST(FlatIntervals, WorkedExampleTracesMarksAndKeepsTheLongerLaterRun) {
  const Outcome o = runScan(workedExample());
  expectTrace(o,
              {flatWindow(0, 20), flatWindow(1, 20), flatWindow(2, 20),
               runLine(3, 0, 59) + steepLine(3, 80, 20, "2.500000"),
               steepLine(4, 260, 30, "9.583333"), steepLine(5, 380, 210, "7.083333"),
               steepLine(6, 370, 140, "9.583333"), steepLine(7, 190, 5, "7.708333"),
               flatWindow(8, 5), flatWindow(9, 5), flatWindow(10, 5), flatWindow(11, 5),
               flatWindow(12, 5), flatWindow(13, 5) + runLine(6, 144, 254)},
              longestLine(6, 144, 254));
  // Leftover marks (all cells were kGaussMark) are gone; only the run ends remain.
  EXPECT_EQ(markedLevels(o.Prags), (std::vector<int>{0, 59, 144, 254}));
  for (int level : {0, 59, 144, 254}) EXPECT_EQ(o.Prags[static_cast<std::size_t>(level)], kFlatMark);
  EXPECT_EQ(o.pragm1, 144);
  EXPECT_EQ(o.pragm2, 254);
}

TEST(FlatIntervals, ConstantHistogramIsOneRunOfAllFourteenWindows) {
  Histogram H{};
  H.fill(42);
  const Outcome o = runScan(H);
  std::vector<std::string> windows;
  for (int k = 0; k < 14; ++k) windows.push_back(flatWindow(k, 42));
  windows.back() += runLine(14, 0, 254);
  expectTrace(o, windows, longestLine(14, 0, 254));
  EXPECT_EQ(markedLevels(o.Prags), (std::vector<int>{0, 254}));
  EXPECT_EQ(o.pragm1, 0);
  EXPECT_EQ(o.pragm2, 254);
}

// Both runs cover two windows, 0..41 and 216..254, so this pins the tie rule: a run as long as the
// best so far replaces it. Both pairs of limits stay marked.
TEST(FlatIntervals, TwoRunsOfEqualLengthBothMarkedTheLaterWins) {
  // 0 on 0..41, rising by 10 from level 42 to 1740 at level 215, then 1740.
  Histogram H{};
  for (int x = 42; x <= 215; ++x) H[static_cast<std::size_t>(x)] = 10 * (x - 41);
  for (int x = 216; x <= 255; ++x) H[static_cast<std::size_t>(x)] = 1740;
  const Outcome o = runScan(H);
  std::vector<std::string> windows{flatWindow(0, 0), flatWindow(1, 0),
                                   runLine(2, 0, 41) + steepLine(2, 180, 0, "7.500000")};
  for (int k = 3; k <= 10; ++k) {
    // A full slope of 23 steps: VMin at the window start, VMax at its end.
    windows.push_back(steepLine(k, 10 * (18 * k + 23 - 41), 10 * (18 * k - 41), "9.583333"));
  }
  // Window 11 (198..221) straddles the top of the ramp: 1570 at its start and 1740 from level 215
  // on, giving 170 / 24.
  windows.push_back(steepLine(11, 1740, 1570, "7.083333"));
  windows.push_back(flatWindow(12, 1740));
  windows.push_back(flatWindow(13, 1740) + runLine(2, 216, 254));
  expectTrace(o, windows, longestLine(2, 216, 254));
  EXPECT_EQ(markedLevels(o.Prags), (std::vector<int>{0, 41, 216, 254}));
  EXPECT_EQ(o.pragm1, 216);
  EXPECT_EQ(o.pragm2, 254);
}

TEST(FlatIntervals, NoFlatWindowLeavesMarksClearAndOutParametersUntouched) {
  Histogram H{};
  for (int x = 0; x < kLevels; ++x) H[static_cast<std::size_t>(x)] = 10 * x;
  const Outcome o = runScan(H);
  EXPECT_TRUE(markedLevels(o.Prags).empty());
  EXPECT_EQ(o.pragm1, -7);
  EXPECT_EQ(o.pragm2, -9);
  EXPECT_EQ(o.out.find("Continuous"), std::string::npos);
  // Among the trace lines, "prag1=" occurs just in the flat one, so its absence means no window
  // was judged flat.
  EXPECT_EQ(o.out.find("prag1="), std::string::npos);
  ASSERT_GE(o.out.size(), kNoneLine.size());
  EXPECT_EQ(o.out.substr(o.out.size() - kNoneLine.size()), kNoneLine);
  EXPECT_EQ(o.out.find(steepLine(0, 230, 0, "9.583333")), 0u);
  EXPECT_EQ(o.pauseAt.size(), 13u);
}

TEST(FlatIntervals, OnlyTheLastWindowFlatIsARunFrom234To254) {
  Histogram H{};
  for (int x = 0; x <= 233; ++x) H[static_cast<std::size_t>(x)] = 10 * x;
  for (int x = 234; x <= 255; ++x) H[static_cast<std::size_t>(x)] = 3000;
  const Outcome o = runScan(H);
  // Window 12 (216..239) already reaches into the plateau at 234, so its spread is 3000 - 2160 =
  // 840, and 840 / 24 = 35.
  const std::string tail = steepLine(12, 3000, 2160, "35.000000") + flatWindow(13, 3000) +
                           runLine(1, 234, 254) + longestLine(1, 234, 254);
  ASSERT_GE(o.out.size(), tail.size());
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  EXPECT_EQ(o.out.find("prag1="), o.out.rfind("prag1="));  // no other flat window
  EXPECT_EQ(markedLevels(o.Prags), (std::vector<int>{234, 254}));
  EXPECT_EQ(o.pragm1, 234);
  EXPECT_EQ(o.pragm2, 254);
}

TEST(FlatIntervals, LevelOutsideEveryWindowChangesNothing) {
  // H is a copy, so level 255 can be changed after the base run. The last window ends at 254, so
  // even a huge count there must leave the results alone.
  for (Histogram H : {workedExample(), Histogram{}}) {
    const Outcome base = runScan(H);
    H[255] = 1000000;
    const Outcome changed = runScan(H);
    EXPECT_EQ(changed.out, base.out);
    EXPECT_EQ(changed.Prags, base.Prags);
    EXPECT_EQ(changed.pragm1, base.pragm1);
    EXPECT_EQ(changed.pragm2, base.pragm2);
    EXPECT_EQ(changed.pauseAt, base.pauseAt);
  }
}

// One raised level in an otherwise constant histogram of 100, right at and just past
// the flatness limit of its window.
struct SpreadCase {
  // Also used as the test name suffix, so it must be unique and made of letters and digits.
  const char* name;
  int level;
  std::int32_t count;
  std::string windowText;  // exactly what the touched window prints
  std::vector<int> marks;
  int pragm1, pragm2;
  std::string summary;
};

class FlatnessLimit : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(FlatnessLimit, TouchedWindowAndRuns) {
  const SpreadCase& c = GetParam();
  Histogram H{};
  H.fill(100);
  H[static_cast<std::size_t>(c.level)] = c.count;
  const Outcome o = runScan(H);
  EXPECT_NE(o.out.find(c.windowText), std::string::npos) << o.out;
  EXPECT_EQ(markedLevels(o.Prags), c.marks);
  EXPECT_EQ(o.pragm1, c.pragm1);
  EXPECT_EQ(o.pragm2, c.pragm2);
  ASSERT_GE(o.out.size(), c.summary.size());
  EXPECT_EQ(o.out.substr(o.out.size() - c.summary.size()), c.summary);
}

// Level 100 lies only in window 5 (90..113), level 245 only in window 13 (234..254).
INSTANTIATE_TEST_SUITE_P(
    Spreads, FlatnessLimit,
    ::testing::Values(
        SpreadCase{"Spread36Of24IsFlat", 100, 136, flatLine(5, 90, 113, 136, 100, "1.500000"),
                   {0, 254}, 0, 254, longestLine(14, 0, 254)},
        SpreadCase{"Spread37Of24IsNot", 100, 137,
                   runLine(5, 0, 95) + steepLine(5, 137, 100, "1.541667"),
                   {0, 95, 108, 254}, 108, 254, longestLine(8, 108, 254)},
        SpreadCase{"Spread31Of21IsFlat", 245, 131,
                   flatLine(13, 234, 254, 131, 100, "1.476190") + runLine(14, 0, 254),
                   {0, 254}, 0, 254, longestLine(14, 0, 254)},
        // Window 12 flat, 13 not: the run stops at 239, the end of window 12.
        SpreadCase{"Spread32Of21IsNot", 245, 132,
                   runLine(13, 0, 239) + steepLine(13, 132, 100, "1.523810"),
                   {0, 239}, 0, 239, longestLine(13, 0, 239)}),
    [](const ::testing::TestParamInfo<SpreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace histseg
