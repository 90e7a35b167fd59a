/*
 * Tests the arithmetic that places the histogram on the page. LinearScale maps values to
 * coordinates, countAxis picks a round top and step for the counts, and plotGeometry combines both
 * with the layout constants. The geometry tests compare against those constants, so a changed
 * margin or height needs no new numbers here.
 */
#include "report/plot_scale.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "histseg/constants.hpp"
#include "report/histogram_svg.hpp"
#include "report/layout.hpp"

namespace histseg::report {
namespace {

TEST(ReportLinearScale, MapsTheDomainOntoTheRangeInEitherDirection) {
  // The slope is (612 - 100) / 256 = 2, so level 10.5 lands on 100 + 21 = 121.
  const LinearScale levels(0, 256, 100, 612);  // 2 units per level
  EXPECT_DOUBLE_EQ(levels(0), 100);
  EXPECT_DOUBLE_EQ(levels(256), 612);
  EXPECT_DOUBLE_EQ(levels(10.5), 121);
  EXPECT_DOUBLE_EQ(levels(-1), 98);  // extrapolates

  const LinearScale counts(0, 400, 500, 100);  // y grows downwards
  EXPECT_DOUBLE_EQ(counts(0), 500);
  EXPECT_DOUBLE_EQ(counts(400), 100);
  EXPECT_DOUBLE_EQ(counts(100), 400);
}

TEST(ReportLinearScale, AnEmptyDomainMapsEverythingToTheStartOfTheRange) {
  // The slope would divide by 5 - 5 = 0; the scale has to return the start of the range for every
  // input instead.
  const LinearScale flat(5, 5, 30, 90);
  EXPECT_DOUBLE_EQ(flat(5), 30);
  EXPECT_DOUBLE_EQ(flat(1000), 30);
}

struct AxisCase {
  long maxCount;
  int maxSteps;
  long top;
  long step;
};

void PrintTo(const AxisCase& c, std::ostream* os) {
  *os << "max " << c.maxCount << " in " << c.maxSteps << " steps";
}

class ReportCountAxis : public ::testing::TestWithParam<AxisCase> {};

// Steps are 1, 2 or 5 times a power of ten, and the top is the first multiple of the step that
// reaches the count. For 31 in 6 steps, a step of 5 would need seven, so the step is 10 and the
// top 40.
TEST_P(ReportCountAxis, TakesTheSmallestRoundStepThatFits) {
  const AxisCase& c = GetParam();
  const CountAxis axis = countAxis(c.maxCount, c.maxSteps);
  EXPECT_EQ(axis.top, c.top);
  EXPECT_EQ(axis.step, c.step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportCountAxis,
    ::testing::Values(AxisCase{0, 6, 1, 1},  // an empty histogram still has an axis
                      AxisCase{-3, 6, 1, 1}, AxisCase{1, 6, 1, 1},
                      AxisCase{6, 6, 6, 1},  // exactly six unit steps
                      AxisCase{7, 6, 8, 2},  // one more needs the next step
                      AxisCase{12, 6, 12, 2}, AxisCase{13, 6, 15, 5}, AxisCase{30, 6, 30, 5},
                      AxisCase{31, 6, 40, 10}, AxisCase{1170, 6, 1200, 200},
                      AxisCase{28900, 6, 30000, 5000},  // every pixel on one level
                      AxisCase{28900, 1, 50000, 50000}));

TEST(ReportPlotGeometry, LevelsFillThePlotWidthAndCountsItsHeight) {
  // At most 1200 / 200 = 6 steps hold a count of 1170, which makes the top 1200 rather than 1170
  // itself.
  const PlotGeometry p = plotGeometry(1170);
  EXPECT_EQ(p.axis.top, 1200);
  EXPECT_DOUBLE_EQ(p.x(0), kPlotMarginLeft);
  // Level kLevels is one past the last level, so the last level also has its full width inside the
  // plot.
  EXPECT_DOUBLE_EQ(p.x(kLevels), kPlotWidth - kPlotMarginRight);
  EXPECT_DOUBLE_EQ(p.y(0), p.areaBottom);
  EXPECT_DOUBLE_EQ(p.y(1200), p.areaTop);
  EXPECT_DOUBLE_EQ(p.areaBottom - p.areaTop, kPlotAreaHeight);
  EXPECT_DOUBLE_EQ(p.y(600), (p.areaTop + p.areaBottom) / 2);
}

// y grows downwards, so each band must start at or below the end of the one before: mark lanes,
// plot area, class strip, legend.
TEST(ReportPlotGeometry, BandsFollowEachOtherWithoutOverlap) {
  const PlotGeometry p = plotGeometry(0);
  EXPECT_GE(p.laneTop, 0);
  EXPECT_GE(p.areaTop, p.laneTop + kMarkLanes * kMarkLaneHeight);
  EXPECT_GT(p.stripTop, p.areaBottom);
  EXPECT_GE(p.legendTop, p.stripTop + kClassStripHeight);
  EXPECT_GT(p.height, p.legendTop);
  EXPECT_DOUBLE_EQ(p.y(1), p.areaTop);  // the 0..1 axis of an empty histogram
}

}  // namespace
}  // namespace histseg::report
