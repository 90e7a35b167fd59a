/*
 * Checks how forEachInterval cuts the levels 0 to 255 into intervals that share their limits: the
 * upper limit of one is the lower limit of the next. The table-driven cases collect the reported
 * pairs through walk() and compare them, order included, with a written list. The last two tests
 * change the marks from inside the callback, which pins down when a cell is read relative to the
 * call that reports it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/interval_walk.hpp"

namespace histseg {
namespace {

using Interval = std::pair<int, int>;

std::vector<Interval> walk(const Marks& Prags) {
  std::vector<Interval> seen;
  forEachInterval(Prags, [&](int lower, int upper) { seen.emplace_back(lower, upper); });
  return seen;
}

struct WalkCase {
  const char* name;
  std::vector<std::pair<int, std::int32_t>> cells;  // level, value
  std::vector<Interval> intervals;
};

class IntervalWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(IntervalWalk, ClosingLevels) {
  Marks Prags{};
  for (const auto& [level, value] : GetParam().cells) Prags[static_cast<std::size_t>(level)] = value;
  EXPECT_EQ(walk(Prags), GetParam().intervals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalWalk,
    ::testing::Values(
        WalkCase{"NoMarks", {}, {{0, 255}}},
        // Level 0 never closes an interval, and 255 closes the last one only once.
        WalkCase{"MarksOnBothEnds", {{0, kFlatMark}, {255, kGaussMark}}, {{0, 255}}},
        WalkCase{"MarkOnOne", {{1, kFlatMark}}, {{0, 1}, {1, 255}}},
        WalkCase{"MarkOn254", {{254, kGaussMark}}, {{0, 254}, {254, 255}}},
        WalkCase{"NeighbouringMarks", {{10, kFlatMark}, {11, kGaussMark}, {200, kFlatMark}},
                 {{0, 10}, {10, 11}, {11, 200}, {200, 255}}},
        WalkCase{"OnlyPositiveCellsClose", {{50, -1}, {60, kNoMark}, {70, 3}}, {{0, 70}, {70, 255}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// The first call writes levels 1 and 100, the second 101 and 255. Each write lands on a level the
// walk has already reached, so no interval such as 100 to 101 appears.
TEST(IntervalWalk, MarksWrittenAtOrBelowTheUpperLimitDoNotSplitLaterIntervals) {
  Marks Prags{};
  Prags[100] = kFlatMark;
  std::vector<Interval> seen;
  forEachInterval(Prags, [&](int lower, int upper) {
    seen.emplace_back(lower, upper);
    Prags[static_cast<std::size_t>(lower + 1)] = kGaussMark;
    Prags[static_cast<std::size_t>(upper)] = kGaussMark;
  });
  EXPECT_EQ(seen, (std::vector<Interval>{{0, 100}, {100, 255}}));
}

TEST(IntervalWalk, EachCellIsReadWhenTheWalkReachesIt) {
  // A mark put ahead of the walk is seen when its level comes up.
  Marks Prags{};
  Prags[50] = kFlatMark;
  std::vector<Interval> seen;
  forEachInterval(Prags, [&](int lower, int upper) {
    seen.emplace_back(lower, upper);
    // The write happens once, during the call for 0 to 50, so level 80 is still ahead and closes
    // 50 to 80.
    if (upper == 50) Prags[80] = kFlatMark;
  });
  EXPECT_EQ(seen, (std::vector<Interval>{{0, 50}, {50, 80}, {80, 255}}));
}

}  // namespace
}  // namespace histseg
