/*
 * Checks how classTable turns marks and a levelled image into rows of gray ranges, levels and
 * pixel counts. The marks alone decide the ranges, so the first three tests pass an image of zeros
 * and vary the marks, while the last one fills the image to check the counting.
 */
#include "report/classes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "histseg/constants.hpp"

namespace histseg::report {
namespace {

using Ranges = std::vector<std::pair<int, int>>;  // first and last gray of each class

Ranges ranges(const ClassTable& t) {
  Ranges out;
  for (const ClassRow& r : t.rows) out.emplace_back(r.firstGray, r.lastGray);
  return out;
}

// Levels that are not listed stay 0, meaning unmarked. If a level is listed twice, the later value
// wins.
Marks marksAt(std::initializer_list<std::pair<int, std::int32_t>> cells) {
  Marks m{};
  for (const auto& [level, value] : cells) m[static_cast<std::size_t>(level)] = value;
  return m;
}

TEST(ReportClassTable, MarksCutTheGrayScaleFromOneUpToTheClosingLevels) {
  auto levelled = std::make_unique<Image>();
  // Each mark closes a class at its own level and the next class starts one above it; both kinds
  // of mark cut alike.
  const ClassTable t = classTable(marksAt({{40, kFlatMark}, {120, kGaussMark}}), *levelled);
  EXPECT_EQ(ranges(t), (Ranges{{1, 40}, {41, 120}, {121, 255}}));
  ASSERT_EQ(t.rows.size(), 3u);
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(t.rows[i].ordinal, static_cast<int>(i) + 1);
    EXPECT_EQ(t.rows[i].level, kClassStep * static_cast<int>(i + 1));
  }
}

TEST(ReportClassTable, MarksThatCloseNoNewClassChangeNothing) {
  auto levelled = std::make_unique<Image>();
  // Level 0 is never a closing level and 255 always is.
  for (const Marks& m : {Marks{}, marksAt({{0, kGaussMark}}), marksAt({{kMaxLevel, kFlatMark}})}) {
    const ClassTable t = classTable(m, *levelled);
    EXPECT_EQ(ranges(t), (Ranges{{1, 255}}));
  }
}

TEST(ReportClassTable, NeighbouringMarksMakeOneLevelClasses) {
  auto levelled = std::make_unique<Image>();
  Marks every{};
  // Stops short of kMaxLevel, which closes the last class without a mark: 254 marks give 255
  // classes.
  for (int k = 1; k < kMaxLevel; ++k) every[static_cast<std::size_t>(k)] = kFlatMark;
  const ClassTable t = classTable(every, *levelled);
  ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(kMaxLevel));
  // Index 10 is the eleventh class, so it covers gray 11 alone and its level is 11 times 25.
  EXPECT_EQ(t.rows[10].firstGray, 11);
  EXPECT_EQ(t.rows[10].lastGray, 11);
  EXPECT_EQ(t.rows[10].level, 275);  // class levels pass 255 unclamped
  EXPECT_EQ(t.rows.back().level, kClassStep * kMaxLevel);
}

TEST(ReportClassTable, PixelCountsAndSharesComeFromTheLevelledImage) {
  auto levelled = std::make_unique<Image>();  // all 0: no class
  // 289 pixels of class 2 (a hundredth of the image), 3 of class 3, none of class 1;
  // a value that is no class level counts as unclassified.
  int placed = 0;
  for (auto& row : *levelled) {
    for (auto& cell : row) {
      if (placed < 289)
        cell = 2 * kClassStep;
      else if (placed < 292)
        cell = 3 * kClassStep;
      else if (placed == 292)
        cell = 7;
      ++placed;
    }
  }
  const ClassTable t = classTable(marksAt({{40, kFlatMark}, {120, kGaussMark}}), *levelled);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].pixels, 0);
  EXPECT_EQ(t.rows[1].pixels, 289);
  EXPECT_DOUBLE_EQ(t.rows[1].share, 0.01);
  EXPECT_EQ(t.rows[2].pixels, 3);
  // Only the 289 and 3 pixels are classified. The single 7 falls into the rest, together with the
  // zeros.
  EXPECT_EQ(t.unclassified, kPixelCount - 292);
  // The divisor is made a double because an integer division would give 0 here.
  EXPECT_DOUBLE_EQ(t.unclassifiedShare, (kPixelCount - 292) / double{kPixelCount});
}

}  // namespace
}  // namespace histseg::report
