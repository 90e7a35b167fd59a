// The area average against hand-worked grids.
#include "imageio/area_average.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_support.hpp"

namespace histseg::imageio {
namespace {

Image averageOf(int width, int height, const std::function<int(int, int)>& value) {
  AreaAverage average(width, height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(value(x, y));
    average.addRow(row.data());
  }
  return average.result();
}

TEST(AreaAverage, SameSizeIsPixelForPixel) {
  const auto value = [](int x, int y) { return (x * 7 + y * 13) % 256; };
  const Image grid = averageOf(170, 170, value);
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 170; ++x) ASSERT_EQ(grid[y][x], value(x, y)) << x << "," << y;
  }
}

TEST(AreaAverage, TwoColumnsPerCellRoundHalfUp) {
  // 340 columns alternating 0 and 255: every cell is (0 + 255) / 2 = 127.5 -> 128.
  const Image grid = averageOf(340, 170, [](int x, int) { return x % 2 == 0 ? 0 : 255; });
  for (const auto& row : grid) {
    for (const auto v : row) ASSERT_EQ(v, 128);
  }
}

TEST(AreaAverage, BelowHalfRoundsDown) {
  // Columns 0, 1 per cell: 0.5 -> 1; columns 0, 0, 1 (three per cell): 1/3 -> 0.
  EXPECT_EQ(averageOf(340, 170, [](int x, int) { return x % 2; })[5][5], 1);
  EXPECT_EQ(averageOf(510, 170, [](int x, int) { return x % 3 == 2 ? 1 : 0; })[5][5], 0);
}

TEST(AreaAverage, FractionalCoverage) {
  // 255 columns: a cell covers one and a half pixels. In units of 1/170 pixel, pixel
  // x spans [170 x, 170 x + 170), cell j spans [255 j, 255 j + 255).
  //   cell 0 = 170 units of pixel 0 + 85 of pixel 1
  //   cell 1 = 85 of pixel 1 + 170 of pixel 2
  //   cell 2 = 170 of pixel 3 + 85 of pixel 4
  // With pixels 0, 255, 0, 255, 0, ...: (255 * 85) / 255 = 85, 85, then 170.
  const Image grid = averageOf(255, 170, [](int x, int) { return x % 2 == 1 ? 255 : 0; });
  EXPECT_EQ(grid[0][0], 85);
  EXPECT_EQ(grid[0][1], 85);
  EXPECT_EQ(grid[0][2], 170);
  EXPECT_EQ(grid[169][2], 170);
}

TEST(AreaAverage, UpsamplingRepeatsAndBlends) {
  // 85 x 85: every pixel becomes a 2 x 2 block.
  const auto value = [](int x, int y) { return (x + 3 * y) % 200; };
  const Image doubled = averageOf(85, 85, value);
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 170; ++x) ASSERT_EQ(doubled[y][x], value(x / 2, y / 2));
  }
  // 1 x 1: one value everywhere.
  const Image single = averageOf(1, 1, [](int, int) { return 77; });
  EXPECT_EQ(single[0][0], 77);
  EXPECT_EQ(single[169][169], 77);
  // 100 columns 0, 200, 0, ...: cell j spans [100 j, 100 j + 100) units, pixel x
  // [170 x, 170 x + 170). Cell 1 = [100, 200): 70 units of pixel 0, 30 of pixel 1
  // -> 200 * 30 / 100 = 60. Cell 3 = [300, 400): 40 of pixel 1, 60 of pixel 2 -> 80.
  const Image blended = averageOf(100, 170, [](int x, int) { return x % 2 == 1 ? 200 : 0; });
  EXPECT_EQ(blended[0][0], 0);
  EXPECT_EQ(blended[0][1], 60);
  EXPECT_EQ(blended[0][2], 200);
  EXPECT_EQ(blended[0][3], 80);
}

TEST(AreaAverage, RowsAverageLikeColumns) {
  // 170 x 340 rows alternating 0 and 255, and 170 x 255 as in FractionalCoverage.
  const Image halves = averageOf(170, 340, [](int, int y) { return y % 2 == 0 ? 0 : 255; });
  EXPECT_EQ(halves[0][0], 128);
  EXPECT_EQ(halves[169][169], 128);
  const Image thirds = averageOf(170, 255, [](int, int y) { return y % 2 == 1 ? 255 : 0; });
  EXPECT_EQ(thirds[0][7], 85);
  EXPECT_EQ(thirds[1][7], 85);
  EXPECT_EQ(thirds[2][7], 170);
}

TEST(AreaAverage, OnePixelReachesOnlyItsCells) {
  // 340 x 340 with pixel (3, 5) white: it is a quarter of cell (1, 2) -> 63.75 -> 64.
  const Image aligned = averageOf(340, 340, [](int x, int y) { return x == 3 && y == 5 ? 255 : 0; });
  long others = 0;
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 170; ++x) {
      if (y != 2 || x != 1) others += aligned[y][x];
    }
  }
  EXPECT_EQ(aligned[2][1], 64);
  EXPECT_EQ(others, 0);
  // 255 x 255 with pixel (1, 1) white: it spans [170, 340) units on both axes and
  // is split at 255 into 85 + 85. Each of the four cells gets 85 x 85 of its
  // 255 x 255 units: 255 / 9 = 28.33 -> 28.
  const Image split = averageOf(255, 255, [](int x, int y) { return x == 1 && y == 1 ? 255 : 0; });
  EXPECT_EQ(split[0][0], 28);
  EXPECT_EQ(split[0][1], 28);
  EXPECT_EQ(split[1][0], 28);
  EXPECT_EQ(split[1][1], 28);
  EXPECT_EQ(split[2][2], 0);
}

TEST(AreaAverage, AgreesWithTheDefinitionAtEverySize) {
  // Narrower than the grid (rows summed per grid row first) and not, shorter and
  // taller, sizes that divide 170 and sizes that do not; the last cases stop early,
  // so the rows not added count as black.
  struct Case {
    int width, height, rowsAdded;
  };
  const std::vector<Case> cases = {
      {1, 1, 1},         {1, 5, 5},       {1, 170, 170}, {1, 171, 171}, {1, 1000, 1000},
      {2, 9001, 9001},   {3, 340, 340},   {13, 11, 11},  {6, 11, 11},   {169, 170, 170},
      {169, 1000, 1000}, {170, 169, 169}, {171, 3, 3},   {200, 7, 7},   {255, 256, 256},
      {400, 170, 170},   {5, 1000, 437},  {1, 340, 171}, {300, 400, 1}, {7, 3, 2}};
  const auto value = [](std::int64_t x, std::int64_t y) {
    return static_cast<int>((x * 31 + y * 17 + (x * y) % 7) % 256);
  };
  for (const Case& c : cases) {
    AreaAverage average(c.width, c.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width));
    for (int y = 0; y < c.rowsAdded; ++y) {
      for (int x = 0; x < c.width; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(value(x, y));
      average.addRow(row.data());
    }
    const Image want = testing::referenceGrid(
        c.width, c.height,
        [&](std::int64_t x, std::int64_t y) { return y < c.rowsAdded ? value(x, y) : 0; });
    EXPECT_EQ(testing::gridDifferences(average.result(), want), std::vector<std::string>{})
        << c.width << " x " << c.height << ", " << c.rowsAdded << " rows";
  }
}

TEST(AreaAverage, LargeImageSumsDoNotOverflow) {
  // 30 000 x 2 white rows: every cell is 255.
  AreaAverage average(30000, 2);
  std::vector<std::uint8_t> row(30000, 255);
  average.addRow(row.data());
  average.addRow(row.data());
  const Image grid = average.result();
  EXPECT_EQ(grid[0][0], 255);
  EXPECT_EQ(grid[169][169], 255);
}

}  // namespace
}  // namespace histseg::imageio
