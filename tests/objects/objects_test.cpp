// The objects of drawn class maps against answers worked out by hand: separate and
// touching discs, a ring, border objects, specks, empty and one-class maps, every
// sample type and stride, the table and the bad arguments.
#include "objects/objects.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scenes.hpp"

namespace histseg::objects {
namespace {

using testing::labelAt;
using testing::pixelsOf;
using testing::lumenAcrossTissue;
using testing::noiseField;
using testing::Scene;
using testing::shadedCoins;

const double kSqrt2 = std::numbers::sqrt2;

Options withLevels(std::vector<std::int32_t> levels) {
  Options o;
  o.levels = std::move(levels);
  return o;
}

// Every object recomputed from the label image alone, pixel by pixel: ids 1..N in
// raster order of their first pixels, and area, bounding box and centroid as the
// labels give them.
void expectConsistent(const Objects& found) {
  const std::size_t n = found.objects.size();
  std::vector<std::int64_t> area(n + 1, 0), firstIndex(n + 1, -1);
  std::vector<double> sx(n + 1, 0), sy(n + 1, 0);
  std::vector<long> minX(n + 1, 1L << 40), minY(n + 1, 1L << 40), maxX(n + 1, -1), maxY(n + 1, -1);
  ASSERT_EQ(found.labels.size(), found.width * found.height);
  for (std::size_t i = 0; i < found.labels.size(); ++i) {
    const std::uint32_t id = found.labels[i];
    ASSERT_LE(id, n) << "label past the last object at " << i;
    if (id == 0) continue;
    const long x = static_cast<long>(i % found.width);
    const long y = static_cast<long>(i / found.width);
    if (firstIndex[id] < 0) firstIndex[id] = static_cast<std::int64_t>(i);
    ++area[id];
    sx[id] += static_cast<double>(x);
    sy[id] += static_cast<double>(y);
    minX[id] = std::min(minX[id], x);
    maxX[id] = std::max(maxX[id], x);
    minY[id] = std::min(minY[id], y);
    maxY[id] = std::max(maxY[id], y);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Object& o = found.objects[k];
    const std::size_t id = k + 1;
    EXPECT_EQ(o.id, id);
    EXPECT_EQ(o.area, area[id]) << "object " << id;
    if (k > 0) {
      EXPECT_LT(firstIndex[id - 1], firstIndex[id]) << "ids out of raster order at " << id;
    }
    EXPECT_EQ(o.bboxX, minX[id]);
    EXPECT_EQ(o.bboxY, minY[id]);
    EXPECT_EQ(o.bboxWidth, maxX[id] - minX[id] + 1);
    EXPECT_EQ(o.bboxHeight, maxY[id] - minY[id] + 1);
    EXPECT_DOUBLE_EQ(o.centroidX, sx[id] / static_cast<double>(area[id]));
    EXPECT_DOUBLE_EQ(o.centroidY, sy[id] / static_cast<double>(area[id]));
    EXPECT_DOUBLE_EQ(o.diameter, std::sqrt(4.0 * static_cast<double>(o.area) / std::numbers::pi));
    const bool border = minX[id] == 0 || minY[id] == 0 || maxX[id] + 1 == static_cast<long>(found.width) ||
                        maxY[id] + 1 == static_cast<long>(found.height);
    EXPECT_EQ(o.border, border) << "object " << id;
  }
}

// Four discs on a background of level 25: the background holds the most pixels, so
// "auto" takes level 50. Discs r = 20 at (30, 30) and r = 10 at (80, 20) both begin
// in row 10, the larger one further left; then r = 5 (top row 65), r = 3 (row 77).
Scene fourDiscs() {
  Scene s(120, 100, 25);
  s.disc(30, 30, 20, 50).disc(80, 20, 10, 50).disc(90, 70, 5, 50).disc(20, 80, 3, 50);
  return s;
}

// The perimeter of a drawn disc of radius r >= 10 within this fraction of 2 pi r.
constexpr double kDiscPerimeterError = 0.04;

Options minArea(std::int64_t area) {
  Options o;
  o.minArea = area;
  return o;
}

TEST(Objects, SeparateDiscsAreCountedAndMeasuredExactly) {
  const Scene s = fourDiscs();
  const Objects found = findObjects(s.view(), minArea(kDefaultMinArea));
  ASSERT_EQ(found.levels, std::vector<std::int32_t>{50});
  ASSERT_EQ(found.objects.size(), 4u);
  expectConsistent(found);
  struct Disc {
    long cx, cy, r;
    std::int64_t area;
  };
  const Disc discs[] = {{30, 30, 20, testing::kDiscArea20},
                        {80, 20, 10, testing::kDiscArea10},
                        {90, 70, 5, testing::kDiscArea5},
                        {20, 80, 3, testing::kDiscArea3}};
  for (std::size_t k = 0; k < 4; ++k) {
    const Disc& d = discs[k];
    const Object& o = found.objects[k];
    SCOPED_TRACE("disc of radius " + std::to_string(d.r));
    EXPECT_EQ(o.level, 50);
    EXPECT_EQ(o.area, d.area);
    EXPECT_EQ(o.centroidX, static_cast<double>(d.cx));
    EXPECT_EQ(o.centroidY, static_cast<double>(d.cy));
    EXPECT_EQ(o.bboxX, d.cx - d.r);
    EXPECT_EQ(o.bboxY, d.cy - d.r);
    EXPECT_EQ(o.bboxWidth, 2 * d.r + 1);
    EXPECT_EQ(o.bboxHeight, 2 * d.r + 1);
    const double circle = 2 * std::numbers::pi * static_cast<double>(d.r);
    EXPECT_NEAR(o.perimeter, circle, (d.r >= 10 ? kDiscPerimeterError : 0.15) * circle);
    EXPECT_DOUBLE_EQ(o.circularity,
                     4 * std::numbers::pi * static_cast<double>(d.area) / (o.perimeter * o.perimeter));
    EXPECT_FALSE(o.border);
    EXPECT_TRUE(std::isnan(o.meanGray));
    EXPECT_TRUE(std::isnan(o.areaUm2));
    EXPECT_EQ(labelAt(found, d.cx, d.cy), o.id);
  }
  EXPECT_EQ(labelAt(found, 0, 0), 0u);
  EXPECT_EQ(found.minDistance, 0);
  EXPECT_EQ(found.splitHeight, 0.0);
  EXPECT_EQ(found.choice, "brighter") << "nothing is darker than the background";
  EXPECT_EQ(found.background, 25);
}

TEST(Objects, TheDefaultMinimumAreaIsATenthOfTheTypicalObject) {
  // Areas 29, 81, 317, 1257: ranked by their object's area, the middle pixel (842nd
  // of 1684) lies in the disc of 1257, a tenth of which is 126: the two small discs go.
  const Objects found = findObjects(fourDiscs().view(), Options{});
  EXPECT_EQ(found.minArea, 126);
  ASSERT_EQ(found.objects.size(), 2u);
  EXPECT_EQ(found.objects[0].area, testing::kDiscArea20);
  EXPECT_EQ(found.objects[1].area, testing::kDiscArea10);
  EXPECT_EQ(found.droppedSmall, 2);
  EXPECT_EQ(found.droppedBorder, 0);
}

TEST(Objects, PerimeterOfDiscsIsWithinItsStatedErrorAndCircularityNearOne) {
  // Discs of several radii, centred on a pixel; the estimator's error is stated for
  // r >= 10 (docs/objects.md).
  for (const long r : {10L, 12L, 14L, 18L, 25L, 33L, 40L, 60L}) {
    SCOPED_TRACE("radius " + std::to_string(r));
    Scene s(4 * r, 4 * r, 25);  // the background the larger class
    s.disc(2 * r, 2 * r, r, 50);
    const Objects found = findObjects(s.view(), Options{});
    ASSERT_EQ(found.objects.size(), 1u);
    const double circle = 2 * std::numbers::pi * static_cast<double>(r);
    EXPECT_NEAR(found.objects[0].perimeter, circle, kDiscPerimeterError * circle);
    EXPECT_GE(found.objects[0].circularity, 0.93);
    EXPECT_LE(found.objects[0].circularity, 1.07);
  }
}

TEST(Objects, PerimeterOfRectanglesPixelsAndLines) {
  // The outline through the pixel centres plus pi: a pixel has pi (the circle of
  // diameter 1 around its centre); a w x h rectangle 2 (w - 1) + 2 (h - 1) + pi less
  // what the moving average cuts off its four corners, 0.6622 each: 2 (w + h) - 4.4926
  // whatever its size, sharp corners rounded.
  Scene pixel(10, 10, 0);
  pixel.pixel(4, 4, 50);
  Options every = withLevels({50});
  every.minArea = 1;
  const Objects one = findObjects(pixel.view(), every);
  ASSERT_EQ(one.objects.size(), 1u);
  EXPECT_DOUBLE_EQ(one.objects[0].perimeter, std::numbers::pi);
  Scene pair(10, 10, 0);
  pair.rect(3, 3, 2, 1, 50);
  EXPECT_DOUBLE_EQ(findObjects(pair.view(), every).objects[0].perimeter, 2 + std::numbers::pi);
  for (const auto& [w, h] : {std::pair<long, long>{10, 10}, {20, 12}, {40, 25}}) {
    Scene s(60, 40, 0);
    s.rect(3, 4, w, h, 50);
    const Objects found = findObjects(s.view(), withLevels({50}));
    ASSERT_EQ(found.objects.size(), 1u);
    EXPECT_NEAR(found.objects[0].perimeter, 2.0 * static_cast<double>(w + h) - 4.4926, 1e-4)
        << w << " x " << h;
  }
}

struct PairCase {
  const char* name;
  long x1, y1, r1, x2, y2, r2;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class TouchingPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(TouchingPair, SplitIntoTwoOnlyWithSplit) {
  const PairCase& c = GetParam();
  Scene s(100, 80, 25);
  s.disc(c.x1, c.y1, c.r1, 50).disc(c.x2, c.y2, c.r2, 50);
  const std::int64_t together = s.count(50);
  Scene first(100, 80, 0), second(100, 80, 0);
  const std::int64_t area1 = first.disc(c.x1, c.y1, c.r1, 50).count(50);
  const std::int64_t area2 = second.disc(c.x2, c.y2, c.r2, 50).count(50);
  ASSERT_LE(together, area1 + area2);
  ASSERT_EQ(s.count(25) + together, 8000) << "both discs inside the map";

  // Discs meeting on a diagonal enclose a pocket of background: it is theirs.
  const std::int64_t pocket = s.enclosedBy(50);
  const Objects whole = findObjects(s.view(), Options{});
  ASSERT_EQ(whole.objects.size(), 1u) << "the discs touch";
  EXPECT_EQ(whole.objects[0].area, together + pocket);

  Options split;
  split.split = true;
  split.keepHoles = true;
  const Objects pieces = findObjects(s.view(), split);
  ASSERT_EQ(pieces.objects.size(), 2u);
  expectConsistent(pieces);
  const std::uint32_t id1 = labelAt(pieces, c.x1, c.y1);
  const std::uint32_t id2 = labelAt(pieces, c.x2, c.y2);
  ASSERT_NE(id1, 0u);
  ASSERT_NE(id2, 0u);
  EXPECT_NE(id1, id2) << "each disc's centre in a piece of its own";
  const Object& p1 = pieces.objects[id1 - 1];
  const Object& p2 = pieces.objects[id2 - 1];
  EXPECT_EQ(p1.area + p2.area, together);
  // A watershed of the distance transform of two overlapping discs cuts where their
  // cones meet: pixel p goes to the disc with the smaller |p - c| - r (the line bends
  // around the smaller disc). The pieces are those of this rule but for pixels along
  // the cut, which is no longer than the smaller disc is wide.
  std::int64_t differ = 0;
  for (long y = 0; y < static_cast<long>(s.height); ++y) {
    for (long x = 0; x < static_cast<long>(s.width); ++x) {
      if (s.at(x, y) != 50) continue;
      const double cone1 = std::hypot(x - c.x1, y - c.y1) - static_cast<double>(c.r1);
      const double cone2 = std::hypot(x - c.x2, y - c.y2) - static_cast<double>(c.r2);
      differ += labelAt(pieces, x, y) != (cone1 < cone2 ? id1 : id2) ? 1 : 0;
    }
  }
  EXPECT_LE(differ, 2 * std::min(c.r1, c.r2) + 1);
  EXPECT_NEAR(p1.centroidX, static_cast<double>(c.x1), 1.0);
  EXPECT_NEAR(p1.centroidY, static_cast<double>(c.y1), 1.0);
  EXPECT_NEAR(p2.centroidX, static_cast<double>(c.x2), 1.0);
  EXPECT_NEAR(p2.centroidY, static_cast<double>(c.y2), 1.0);
  EXPECT_EQ(p1.level, 50);
  EXPECT_EQ(p2.level, 50);
  split.keepHoles = false;
  EXPECT_EQ(findObjects(s.view(), split).objects.size(), 2u) << "the pocket filled";
}

INSTANTIATE_TEST_SUITE_P(Discs, TouchingPair,
                         ::testing::Values(PairCase{"EqualSideBySide", 25, 35, 10, 44, 35, 10},
                                           PairCase{"EqualDiagonal", 25, 25, 10, 39, 39, 10},
                                           PairCase{"EqualUpright", 50, 20, 12, 50, 43, 12},
                                           PairCase{"Unequal", 30, 35, 15, 52, 35, 8},
                                           PairCase{"UnequalDiagonal", 35, 35, 18, 54, 54, 9}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Split, SeparateDiscsStayWholeAndTheDefaultHeightIsFromTheMedianRadius) {
  Options split = minArea(kDefaultMinArea);
  split.split = true;
  const Objects found = findObjects(fourDiscs().view(), split);
  ASSERT_EQ(found.objects.size(), 4u);
  // Areas 29, 81, 317, 1257: the median (lower middle) is 81, radius sqrt(81 / pi) =
  // 5.08, 0.15 of it 0.76, at least 1.
  EXPECT_EQ(found.splitHeight, 1.0);
  EXPECT_EQ(found.minDistance, 0);
  const Objects plain = findObjects(fourDiscs().view(), minArea(kDefaultMinArea));
  EXPECT_EQ(found.labels, plain.labels);
  // With the default minimum area (126) the median is 317: radius 10.04, 0.15 of it
  // 1.51, to the quarter pixel 1.5.
  split.minArea.reset();
  EXPECT_EQ(findObjects(fourDiscs().view(), split).splitHeight, 1.5);
}

TEST(Split, NoRoundCellIsCutByItsOwnSpecks) {
  // A disc with one-pixel specks of background inside and notches on its edge: the
  // specks are holes, filled; the notches give maxima of no height. One object.
  Scene s(80, 80, 25);
  s.disc(40, 40, 18, 50).pixel(40, 40, 25).pixel(33, 45, 25).pixel(47, 36, 25);
  s.pixel(40, 22, 25).pixel(22, 40, 25).pixel(52, 52, 25).pixel(41, 57, 25);
  Options split;
  split.split = true;
  const Objects found = findObjects(s.view(), split);
  ASSERT_EQ(found.objects.size(), 1u);
  EXPECT_EQ(found.objects[0].area, s.count(50) + s.enclosedBy(50)) << "the inner specks filled";
  EXPECT_GE(s.enclosedBy(50), 3);
  EXPECT_EQ(labelAt(found, 40, 40), 1u);
}

TEST(Split, SeedsCloserThanMinDistanceMakeOnePiece) {
  Scene s(100, 80, 25);
  s.disc(25, 35, 10, 50).disc(44, 35, 10, 50);  // centres 19 apart
  Options split;
  split.split = true;
  split.minDistance = 25;
  EXPECT_EQ(findObjects(s.view(), split).objects.size(), 1u);
  split.minDistance.reset();
  split.splitHeight = 20;  // more than the small disc's height over the neck
  EXPECT_EQ(findObjects(s.view(), split).objects.size(), 1u);
  split.splitHeight = 2;
  EXPECT_EQ(findObjects(s.view(), split).objects.size(), 2u);
  split.minDistance = 18;
  EXPECT_EQ(findObjects(s.view(), split).objects.size(), 2u);
}

TEST(Split, PiecesBelowMinAreaAreDropped) {
  // A disc of radius 3 (29 pixels) touching one of radius 12 (x 13..37 and 37..43 in
  // row 25): split in two, the small piece (at most the small disc) is under a minimum
  // area of 30.
  Scene s(60, 60, 25);
  s.disc(25, 25, 12, 50).disc(40, 25, 3, 50);
  Options split;
  split.split = true;
  split.splitHeight = 1;
  split.minArea = 1;
  const Objects all = findObjects(s.view(), split);
  ASSERT_EQ(all.objects.size(), 2u);
  EXPECT_LE(all.objects[labelAt(all, 40, 25) - 1].area, testing::kDiscArea3);
  split.minArea = 30;
  const Objects kept = findObjects(s.view(), split);
  ASSERT_EQ(kept.objects.size(), 1u);
  EXPECT_EQ(labelAt(kept, 40, 25), 0u);
  EXPECT_EQ(labelAt(kept, 25, 25), 1u);
}

TEST(Objects, ARingAroundANucleusIsOneObject) {
  // A ring of 50 (r 5 < d <= 10) around a hole: the hole is part of the ring's object,
  // which is then the disc of radius 10, with its outer outline only.
  Scene s(40, 40, 25);
  s.ring(20, 20, 5, 10, 50);
  Scene disc(40, 40, 25);
  disc.disc(20, 20, 10, 50);
  const double discPerimeter = findObjects(disc.view(), Options{}).objects.at(0).perimeter;
  const Objects ring = findObjects(s.view(), Options{});
  ASSERT_EQ(ring.objects.size(), 1u);
  expectConsistent(ring);
  EXPECT_EQ(ring.objects[0].area, testing::kDiscArea10);
  EXPECT_EQ(labelAt(ring, 20, 20), 1u) << "the hole is part of it";
  EXPECT_DOUBLE_EQ(ring.objects[0].perimeter, discPerimeter) << "no hole's outline counts";
  // --keep-holes: the ring alone, its hole no part of it, its outline still the outer.
  Options keep;
  keep.keepHoles = true;
  const Objects holed = findObjects(s.view(), keep);
  ASSERT_EQ(holed.objects.size(), 1u);
  EXPECT_EQ(holed.objects[0].area, testing::kDiscArea10 - testing::kDiscArea5);
  EXPECT_EQ(holed.objects[0].centroidX, 20.0);
  EXPECT_EQ(labelAt(holed, 20, 20), 0u);
  EXPECT_DOUBLE_EQ(holed.objects[0].perimeter, discPerimeter);

  // A nucleus of another class filling the hole (a white cell): one object with or
  // without --join, whether its classes are listed or taken as the darker side, of
  // the class covering most of it; two with --keep-holes and the classes listed.
  s.disc(20, 20, 5, 75);
  for (const bool join : {false, true}) {
    for (const bool listed : {false, true}) {
      SCOPED_TRACE(std::string(join ? "join" : "no join") + (listed ? ", listed" : ", by side"));
      Options o = listed ? withLevels({50, 75}) : Options{};
      o.join = join;
      Scene cell = s;
      if (!listed) cell.rect(0, 0, 40, 40, 100).ring(20, 20, 5, 10, 50).disc(20, 20, 5, 75);
      const Objects found = findObjects(cell.view(), o);
      ASSERT_EQ(found.objects.size(), 1u);
      EXPECT_EQ(found.objects[0].level, 50);
      EXPECT_EQ(found.objects[0].area, testing::kDiscArea10);
    }
  }
  Options apart = withLevels({50, 75});
  apart.keepHoles = true;
  const Objects two = findObjects(s.view(), apart);
  ASSERT_EQ(two.objects.size(), 2u);
  EXPECT_EQ(two.objects[0].level, 50);
  EXPECT_EQ(two.objects[1].level, 75);
  EXPECT_EQ(two.objects[1].area, testing::kDiscArea5);
}

TEST(Objects, JoinTakesTheClassCoveringMost) {
  struct Case {
    const char* name;
    long width50, width75;
    std::int32_t joinedLevel;
  };
  for (const Case& c : {Case{"more of 50", 5, 3, 50}, Case{"more of 75", 2, 6, 75}, Case{"tied", 4, 4, 50}}) {
    SCOPED_TRACE(c.name);
    Scene s(20, 10, 0);
    s.rect(2, 2, c.width50, 5, 50).rect(2 + c.width50, 2, c.width75, 5, 75);
    const Objects apart = findObjects(s.view(), withLevels({50, 75}));
    ASSERT_EQ(apart.objects.size(), 2u);
    EXPECT_EQ(apart.objects[0].level, 50);
    EXPECT_EQ(apart.objects[0].area, 5 * c.width50);
    EXPECT_EQ(apart.objects[1].level, 75);
    EXPECT_EQ(apart.objects[1].area, 5 * c.width75);
    Options join = withLevels({50, 75});
    join.join = true;
    const Objects joined = findObjects(s.view(), join);
    ASSERT_EQ(joined.objects.size(), 1u);
    EXPECT_EQ(joined.objects[0].level, c.joinedLevel);
    EXPECT_EQ(joined.objects[0].area, 5 * (c.width50 + c.width75));
    EXPECT_EQ(joined.objects[0].bboxWidth, c.width50 + c.width75);
  }
}

TEST(Objects, RegionsOfOneClassTouchingOthersAreLabelledPerClass) {
  // Two squares of 50 linked only through a bar of 75: without joining, three objects
  // (the squares do not touch each other), in the order of their first pixels (2, 2),
  // (17, 2), (7, 4); joined, one.
  Scene s(30, 12, 25);
  s.rect(2, 2, 5, 5, 50).rect(7, 4, 10, 1, 75).rect(17, 2, 5, 5, 50);
  const Objects apart = findObjects(s.view(), withLevels({50, 75}));
  ASSERT_EQ(apart.objects.size(), 3u);
  expectConsistent(apart);
  EXPECT_EQ(apart.objects[0].area, 25);
  EXPECT_EQ(apart.objects[0].bboxX, 2);
  EXPECT_EQ(apart.objects[1].area, 25);
  EXPECT_EQ(apart.objects[1].bboxX, 17);
  EXPECT_EQ(apart.objects[2].area, 10);
  EXPECT_EQ(apart.objects[2].level, 75);
  Options join = withLevels({50, 75});
  join.join = true;
  EXPECT_EQ(findObjects(s.view(), join).objects.size(), 1u);
}

TEST(Objects, SpecksOfOtherClassesInsideAnObject) {
  // A 16 x 16 square of 50 from (2, 2) with specks of other classes inside it: one
  // pixel of 75 at (5, 5), two of 100 from (8, 5), and five pairs of 125 (10 pixels
  // of the class in all, each pair under the default minimum area).
  Scene s(20, 20, 0);
  s.rect(2, 2, 16, 16, 50).pixel(5, 5, 75).rect(8, 5, 2, 1, 100);
  for (const auto& [x, y] : {std::pair<long, long>{12, 5}, {5, 9}, {10, 9}, {14, 9}, {8, 13}}) {
    s.rect(x, y, 2, 1, 125);
  }
  const Options levels = withLevels({50, 75, 100, 125});
  // The specks are holes of the square, part of it, whatever the minimum area.
  for (const std::int64_t area : {kDefaultMinArea, std::int64_t{2}, std::int64_t{1}}) {
    Options o = levels;
    o.minArea = area;
    const Objects found = findObjects(s.view(), o);
    ASSERT_EQ(found.objects.size(), 1u) << "min-area " << area;
    EXPECT_EQ(found.objects[0].area, 256);
    EXPECT_EQ(found.objects[0].level, 50);
    expectConsistent(found);
  }
  // Kept as holes, they are objects of their own when large enough.
  struct Case {
    std::int64_t minArea;
    std::vector<std::int64_t> areas;  // in id order: the square, then the specks by first pixel
  };
  for (const Case& c : {Case{3, {243}}, Case{2, {243, 2, 2, 2, 2, 2, 2}},
                        Case{1, {243, 1, 2, 2, 2, 2, 2, 2}}}) {
    Options o = levels;
    o.minArea = c.minArea;
    o.keepHoles = true;
    const Objects found = findObjects(s.view(), o);
    std::vector<std::int64_t> areas;
    for (const Object& obj : found.objects) areas.push_back(obj.area);
    EXPECT_EQ(areas, c.areas) << "min-area " << c.minArea;
    expectConsistent(found);
    EXPECT_EQ(found.droppedSmall, 8 - static_cast<std::int64_t>(c.areas.size()));
    EXPECT_EQ(labelAt(found, 5, 5) != 0, c.minArea <= 1);
    EXPECT_EQ(labelAt(found, 12, 5) != 0, c.minArea <= 2);
  }
}

TEST(Objects, EightConnectedRegions) {
  // A diagonal staircase is one object; so is an X.
  Scene s(20, 20, 25);
  for (long i = 0; i < 6; ++i) s.pixel(2 + i, 2 + i, 50);
  for (long i = 0; i < 5; ++i) s.pixel(10 + i, 10 + i, 50).pixel(14 - i, 10 + i, 50);
  Options o;
  o.minArea = 1;
  const Objects found = findObjects(s.view(), o);
  ASSERT_EQ(found.objects.size(), 2u);
  EXPECT_EQ(found.objects[0].area, 6);
  EXPECT_EQ(found.objects[1].area, 9);
  // Gone round on its outline, down the diagonal and back: the moving average folds
  // the two runs of the line onto each other, so it is short of 10 diagonal steps.
  EXPECT_GT(found.objects[0].perimeter, std::numbers::pi);
  EXPECT_LT(found.objects[0].perimeter, 10 * kSqrt2 + std::numbers::pi);
}

TEST(Objects, BorderObjectsAreFlaggedAndDroppedOnRequest) {
  // Discs of radius 5 cut by each edge (46 pixels each: their middle column of 11
  // and one of the two halves of 35) and one inside; first pixels in raster order:
  // top (25, 0), inside (15, 5), left (0, 15), right (59, 15), bottom (25, 34).
  Scene s(60, 40, 25);
  s.disc(30, 0, 5, 50).disc(15, 8, 3, 50).disc(0, 20, 5, 50).disc(59, 20, 5, 50).disc(30, 39, 5, 50);
  const Objects flagged = findObjects(s.view(), Options{});
  ASSERT_EQ(flagged.objects.size(), 5u);
  expectConsistent(flagged);
  const std::int64_t areas[] = {46, testing::kDiscArea3, 46, 46, 46};
  const bool border[] = {true, false, true, true, true};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(flagged.objects[k].area, areas[k]) << k;
    EXPECT_EQ(flagged.objects[k].border, border[k]) << k;
  }
  EXPECT_EQ(flagged.objects[0].centroidX, 30.0);
  EXPECT_EQ(flagged.objects[2].centroidY, 20.0);

  Options drop;
  drop.dropBorder = true;
  const Objects inside = findObjects(s.view(), drop);
  ASSERT_EQ(inside.objects.size(), 1u);
  expectConsistent(inside);
  EXPECT_EQ(inside.objects[0].area, testing::kDiscArea3);
  EXPECT_EQ(labelAt(inside, 15, 8), 1u);
  EXPECT_EQ(labelAt(inside, 30, 0), 0u);
  EXPECT_EQ(labelAt(inside, 59, 20), 0u);
}

TEST(Objects, MinimumArea) {
  // Single pixels at (2, 2), (10, 2) and the corner (29, 19); a 4 x 4 square (16
  // pixels) from (22, 5), a 3 x 3 (9) from (5, 10), a 2 x 5 (10) from (15, 10).
  Scene s(30, 20, 25);
  s.pixel(2, 2, 50)
      .pixel(10, 2, 50)
      .pixel(29, 19, 50)
      .rect(22, 5, 4, 4, 50)
      .rect(5, 10, 3, 3, 50)
      .rect(15, 10, 2, 5, 50);
  struct Case {
    std::int64_t minArea;
    std::vector<std::int64_t> areas;  // in id order
  };
  for (const Case& c : {Case{0, {1, 1, 16, 9, 10, 1}}, Case{1, {1, 1, 16, 9, 10, 1}}, Case{9, {16, 9, 10}},
                        Case{kDefaultMinArea, {16, 10}}, Case{11, {16}}, Case{17, {}}}) {
    Options o = withLevels({50});  // listed: no class is left out as specks
    o.minArea = c.minArea;
    const Objects found = findObjects(s.view(), o);
    std::vector<std::int64_t> areas;
    for (const Object& obj : found.objects) areas.push_back(obj.area);
    EXPECT_EQ(areas, c.areas) << "min-area " << c.minArea;
    expectConsistent(found);
  }
  // The default: the middle pixel of the regions of 10 pixels or more lies in the
  // square of 16; a tenth of it is under the least minimum area, 10.
  const Objects byDefault = findObjects(s.view(), Options{});
  EXPECT_EQ(byDefault.objects.size(), 2u) << "the default drops the specks";
  EXPECT_EQ(byDefault.minArea, kDefaultMinArea);
  EXPECT_EQ(byDefault.droppedSmall, 4);

  Options all;
  all.minArea = 1;
  const Objects found = findObjects(s.view(), all);
  const Object& speck = found.objects[5];
  EXPECT_EQ(speck.area, 1);
  EXPECT_DOUBLE_EQ(speck.perimeter, std::numbers::pi);
  EXPECT_DOUBLE_EQ(speck.circularity, 4 / std::numbers::pi);
  EXPECT_DOUBLE_EQ(speck.diameter, 2 / std::sqrt(std::numbers::pi));
  EXPECT_EQ(speck.centroidX, 29.0);
  EXPECT_EQ(speck.centroidY, 19.0);
  EXPECT_TRUE(speck.border);
}

TEST(Objects, EmptyAndOneClassMaps) {
  const Scene zeros(10, 10, 0);
  const Objects none = findObjects(zeros.view(), Options{});
  EXPECT_TRUE(none.objects.empty());
  EXPECT_TRUE(none.levels.empty());
  EXPECT_EQ(none.labels, std::vector<std::uint32_t>(100, 0));

  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 5}, {7, 0}}) {
    const Objects empty =
        findObjects(classMapView(static_cast<const std::uint8_t*>(nullptr), w, h), Options{});
    EXPECT_TRUE(empty.objects.empty());
    EXPECT_TRUE(empty.labels.empty());
    EXPECT_EQ(empty.width, w);
    EXPECT_EQ(empty.height, h);
  }

  // One class: "auto" takes it for the background; listed, it is one object.
  const Scene one(10, 10, 25);
  const Objects background = findObjects(one.view(), Options{});
  EXPECT_TRUE(background.objects.empty());
  EXPECT_TRUE(background.levels.empty());
  const Objects listed = findObjects(one.view(), withLevels({25}));
  ASSERT_EQ(listed.objects.size(), 1u);
  EXPECT_EQ(listed.objects[0].area, 100);
  EXPECT_TRUE(listed.objects[0].border);
  EXPECT_EQ(listed.objects[0].bboxWidth, 10);
  EXPECT_EQ(listed.objects[0].centroidX, 4.5);

  // One class on pixels of no class (0): still the background for "auto".
  Scene square(10, 10, 0);
  square.rect(2, 2, 4, 4, 25);
  EXPECT_TRUE(findObjects(square.view(), Options{}).objects.empty());
  EXPECT_EQ(findObjects(square.view(), withLevels({25})).objects.size(), 1u);
}

TEST(Objects, ClassesChosenByTheirSideOfTheBackground) {
  // Bright field: a bright background (100), dark cells (25, 50) and a bright speckle
  // of 125 scattered over the background, one pixel in five; "auto" takes the darker
  // side, whose pixels are inside cells.
  Scene bright(120, 80, 100);
  bright.disc(30, 30, 14, 50).disc(30, 30, 6, 25).disc(80, 40, 12, 50).disc(60, 65, 9, 25);
  for (long y = 0; y < 80; y += 2) {
    for (long x = (y / 2) % 3; x < 120; x += 3) {
      if (bright.at(x, y) == 100) bright.at(x, y) = 125;
    }
  }
  ASSERT_GT(bright.count(125), bright.count(25) + bright.count(50)) << "the speckle outweighs the cells";
  const Objects cells = findObjects(bright.view(), Options{});
  EXPECT_EQ(cells.choice, "darker");
  EXPECT_EQ(cells.background, 100);
  EXPECT_EQ(cells.levels, (std::vector<std::int32_t>{25, 50}));
  EXPECT_EQ(cells.objects.size(), 3u);
  Options brighter;
  brighter.side = Side::Brighter;
  const Objects speckle = findObjects(bright.view(), brighter);
  EXPECT_EQ(speckle.choice, "brighter");
  EXPECT_TRUE(speckle.objects.empty()) << "a speckle is no object";
  EXPECT_EQ(speckle.speckLevels, std::vector<std::int32_t>{125});

  // Fluorescence: a dark background (25) with bright nuclei (75): the brighter side.
  Scene dark(100, 60, 50);
  dark.disc(25, 30, 10, 75).disc(70, 30, 12, 75).rect(0, 0, 100, 1, 25);
  const Objects nuclei = findObjects(dark.view(), Options{});
  EXPECT_EQ(nuclei.choice, "brighter");
  EXPECT_EQ(nuclei.levels, std::vector<std::int32_t>{75});
  EXPECT_EQ(nuclei.objects.size(), 2u);
  Options darker;
  darker.side = Side::Darker;
  const Objects line = findObjects(dark.view(), darker);
  ASSERT_EQ(line.objects.size(), 1u) << "the line of 25, asked for";
  EXPECT_EQ(line.objects[0].area, 100);
  EXPECT_TRUE(line.objects[0].border);
}

TEST(Objects, ANoisyBackgroundGivesNoObject) {
  // A background of 75 with a speckle of 50 and of 100 on a fixed pseudo-random
  // pattern, about a pixel in four of each: no side holds an object.
  Scene s(200, 150, 75);
  std::uint32_t state = 12345;
  for (std::int32_t& v : s.map) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t r = state >> 24;
    v = r < 64 ? 50 : r < 128 ? 100 : 75;
  }
  for (const Side side : {Side::Auto, Side::Darker, Side::Brighter}) {
    Options o;
    o.side = side;
    o.split = true;
    const Objects found = findObjects(s.view(), o);
    EXPECT_TRUE(found.objects.empty()) << sideName(side) << ": " << found.objects.size() << " objects";
    EXPECT_TRUE(found.levels.empty()) << sideName(side);
  }
}

TEST(Objects, AShadedBackgroundIsNoObject) {
  // Coins on an unevenly lit background (25): its brighter part is a band of 50
  // along the top and a rim of 75 inside it, running into the first row of coins
  // (100, r = 12, five rows of three). The band and rim join the background; every
  // coin is an object of its own, whole.
  const Scene s = shadedCoins();
  const std::int64_t coin = s.count(100) / 15;
  for (const bool split : {false, true}) {
    Options o;
    o.split = split;
    const Objects found = findObjects(s.view(), o);
    EXPECT_EQ(found.choice, "brighter");
    EXPECT_EQ(found.backgroundLevels, (std::vector<std::int32_t>{50, 75}));
    EXPECT_EQ(found.levels, std::vector<std::int32_t>{100});
    ASSERT_EQ(found.objects.size(), 15u) << "split " << split;
    for (const Object& obj : found.objects) EXPECT_EQ(obj.area, coin) << "object " << obj.id;
    expectConsistent(found);
  }
  // Asked for by name, the side is the side: the band with the first row in it is
  // one object, whose size puts the minimum area past a coin's.
  Options brighter;
  brighter.side = Side::Brighter;
  const Objects band = findObjects(s.view(), brighter);
  ASSERT_EQ(band.objects.size(), 1u);
  EXPECT_GT(band.minArea, coin);
  EXPECT_EQ(band.objects[0].bboxWidth, 240);
}

TEST(Objects, AFieldOfNoiseGivesNoObject) {
  // Pure noise over four classes (a pixel in ten 25, in three 50, in three 75 the
  // background, ...): the darker side is a net spanning the image, and what is left
  // when its class next to the background joins the background is a scatter of
  // threads, some past the minimum area. Sparser, no side spans the image, and its
  // threads are no objects either. A side of threads alone goes to the background,
  // and the brighter side, threads too, gives none.
  struct Case {
    std::uint32_t p25, p50, p75;  // cumulative thresholds of 256
    std::vector<std::int32_t> background;
  };
  for (const Case& c : {Case{26, 115, 220, {25, 50}}, Case{30, 80, 200, {25, 50}},
                        Case{40, 100, 200, {25, 50}}}) {
    const Scene s = noiseField(c.p25, c.p50, c.p75);
    for (const std::int32_t level : {25, 50, 100}) ASSERT_GT(s.count(75), s.count(level));
    Options o;
    o.split = true;
    const Objects found = findObjects(s.view(), o);
    EXPECT_EQ(found.objects.size(), 0u) << c.p25 << " " << c.p50 << " " << c.p75;
    EXPECT_EQ(found.backgroundLevels, c.background) << c.p25;
    EXPECT_TRUE(found.levels.empty()) << c.p25;
  }
}

TEST(Objects, ABrightLumenAcrossTissueLeavesItsNucleiTheObjects) {
  // Tissue (75) with a bright lumen (100) across it from edge to edge, wide enough
  // that its pixels are more often interior than the small dark nuclei's (25, r = 5,
  // four rows of six). The lumen spreads the background over the brighter side, and
  // the nuclei on the darker side are the objects, each whole. As a noisy slide's
  // glass, the band also holds a scattered brighter class: once the band's own class
  // has joined the tissue that class is specks alone, and the side goes all the same.
  const struct {
    const char* name;
    Scene scene;
    std::vector<std::int32_t> background;
  } cases[] = {{"lumen", lumenAcrossTissue(), {100}},
               {"noisy glass", testing::noisyGlassAcrossTissue(), {100, 125}}};
  for (const auto& c : cases) {
    const std::int64_t nucleus = c.scene.count(25) / 24;
    for (const bool split : {false, true}) {
      Options o;
      o.split = split;
      const Objects found = findObjects(c.scene.view(), o);
      EXPECT_EQ(found.choice, "darker") << c.name;
      EXPECT_EQ(found.backgroundLevels, c.background) << c.name;
      EXPECT_EQ(found.levels, std::vector<std::int32_t>{25}) << c.name;
      ASSERT_EQ(found.objects.size(), 24u) << c.name << ", split " << split;
      for (const Object& obj : found.objects) EXPECT_EQ(obj.area, nucleus) << "object " << obj.id;
      expectConsistent(found);
    }
  }
  const Scene s = lumenAcrossTissue();
  // Asked for by name, the brighter side is the lumen, one object.
  Options brighter;
  brighter.side = Side::Brighter;
  const Objects lumen = findObjects(s.view(), brighter);
  ASSERT_EQ(lumen.objects.size(), 1u);
  EXPECT_EQ(lumen.objects[0].area, 240 * 60);
}

// The same scene through every sample type and a padded stride.
TEST(Objects, SampleTypesAndStridesGiveTheSameObjects) {
  Scene s(50, 40, 25);
  s.disc(10, 10, 6, 50).disc(30, 12, 5, 75).rect(20, 25, 12, 6, 100).disc(3, 36, 4, 50);
  Options o = withLevels({50, 75, 100});
  const Objects reference = findObjects(s.view(), o);
  ASSERT_EQ(reference.objects.size(), 4u);
  expectConsistent(reference);

  std::vector<std::uint8_t> u8(s.map.begin(), s.map.end());
  std::vector<std::uint16_t> u16(s.map.begin(), s.map.end());
  const std::size_t pad = 7;
  std::vector<std::uint8_t> u8padded((s.width + pad) * s.height, 99);
  std::vector<std::int32_t> i32padded((s.width + pad) * s.height, -5);
  for (std::size_t y = 0; y < s.height; ++y) {
    for (std::size_t x = 0; x < s.width; ++x) {
      u8padded[y * (s.width + pad) + x] = static_cast<std::uint8_t>(s.map[y * s.width + x]);
      i32padded[y * (s.width + pad) + x] = s.map[y * s.width + x];
    }
  }
  // And as grays seen through levels: gray g has level levelOf[g] (the scene's levels
  // are the grays 25, 50, 75, 100 here, put at other grays and mapped back).
  std::array<std::int32_t, 256> levelOf{};
  std::vector<std::uint8_t> grays(s.map.size());
  for (std::size_t i = 0; i < s.map.size(); ++i) {
    grays[i] = static_cast<std::uint8_t>(s.map[i] * 2 + 3);
    levelOf[grays[i]] = s.map[i];
  }
  const ClassMapView views[] = {classMapView(u8.data(), s.width, s.height),
                                levelledGrayView(grays.data(), levelOf.data(), s.width, s.height),
                                classMapView(u16.data(), s.width, s.height),
                                classMapView(u8padded.data(), s.width, s.height, s.width + pad),
                                classMapView(i32padded.data(), s.width, s.height, (s.width + pad) * 4),
                                ClassMapView{s.map.data(), Sample::Int32, s.width, s.height, 0}};
  for (const ClassMapView& v : views) {
    const Objects found = findObjects(v, o);
    EXPECT_EQ(found.labels, reference.labels);
    ASSERT_EQ(found.objects.size(), reference.objects.size());
    for (std::size_t k = 0; k < found.objects.size(); ++k) {
      EXPECT_EQ(found.objects[k].level, reference.objects[k].level);
      EXPECT_EQ(found.objects[k].area, reference.objects[k].area);
      EXPECT_EQ(found.objects[k].perimeter, reference.objects[k].perimeter);
    }
  }
}

TEST(Objects, LevelsPastSixteenBits) {
  Scene s(30, 20, 25);
  s.rect(2, 2, 4, 4, 70000).rect(10, 2, 4, 4, 25 * 4000).rect(20, 2, 4, 4, 65535);
  const Objects found = findObjects(s.view(), Options{});
  EXPECT_EQ(found.levels, (std::vector<std::int32_t>{65535, 70000, 100000}));
  ASSERT_EQ(found.objects.size(), 3u);
  EXPECT_EQ(found.objects[0].level, 70000);
  EXPECT_EQ(found.objects[1].level, 100000);
  EXPECT_EQ(found.objects[2].level, 65535);
  EXPECT_EQ(findObjects(s.view(), withLevels({100000})).objects.size(), 1u);
}

TEST(Objects, GrayMeanAndStandardDeviation) {
  // Gray 10 y: a 4 x 2 object in rows 2 and 3 has grays 20 and 30 (mean 25, sd 5),
  // a 2 x 2 one in rows 5 and 6 grays 50 and 60.
  Scene s(10, 8, 25);
  s.rect(2, 2, 4, 2, 50).rect(7, 5, 2, 2, 50);
  const std::size_t stride = 13;
  std::vector<std::uint8_t> gray(stride * s.height, 255);
  for (std::size_t y = 0; y < s.height; ++y) {
    for (std::size_t x = 0; x < s.width; ++x) gray[y * stride + x] = static_cast<std::uint8_t>(y * 10);
  }
  Options o;
  o.minArea = 1;
  const Gray8View view{gray.data(), s.width, s.height, stride};
  const Objects found = findObjects(s.view(), o, &view);
  ASSERT_EQ(found.objects.size(), 2u);
  EXPECT_TRUE(found.hasGray);
  EXPECT_EQ(found.objects[0].meanGray, 25.0);
  EXPECT_EQ(found.objects[0].sdGray, 5.0);
  EXPECT_EQ(found.objects[1].meanGray, 55.0);
  EXPECT_EQ(found.objects[1].sdGray, 5.0);
}

TEST(Objects, PixelSize) {
  Scene s(10, 10, 25);
  s.rect(2, 2, 3, 3, 50);
  Options o = withLevels({50});
  o.minArea = 1;
  o.pixelSize = 0.5;
  const Objects found = findObjects(s.view(), o);
  ASSERT_EQ(found.objects.size(), 1u);
  EXPECT_EQ(found.objects[0].areaUm2, 9 * 0.25);
  EXPECT_DOUBLE_EQ(found.objects[0].diameterUm, 0.5 * std::sqrt(36 / std::numbers::pi));
}

TEST(Objects, ClassCountsAndMedianAreas) {
  Scene s(100, 60, 25);
  s.disc(10, 10, 3, 50).disc(30, 10, 5, 50).disc(60, 15, 10, 50);  // 29, 81, 317
  s.disc(10, 40, 3, 75).disc(30, 40, 5, 75);                       // 29, 81
  s.pixel(90, 50, 100);                                            // under the minimum
  Options o = withLevels({50, 75, 100});
  o.minArea = kDefaultMinArea;
  const Objects found = findObjects(s.view(), o);
  ASSERT_EQ(found.classes.size(), 3u);
  EXPECT_EQ(found.classes[0].level, 50);
  EXPECT_EQ(found.classes[0].count, 3);
  EXPECT_EQ(found.classes[0].medianArea, 81.0);
  EXPECT_EQ(found.classes[1].level, 75);
  EXPECT_EQ(found.classes[1].count, 2);
  EXPECT_EQ(found.classes[1].medianArea, 55.0);
  EXPECT_EQ(found.classes[2].level, 100);
  EXPECT_EQ(found.classes[2].count, 0);
  EXPECT_TRUE(std::isnan(found.classes[2].medianArea));
}

TEST(Table, CsvText) {
  // A 2 x 2 square from (1, 1) and one pixel in the corner (4, 3), gray 100 all over.
  Scene s(5, 4, 0);
  s.rect(1, 1, 2, 2, 50).pixel(4, 3, 50);
  const std::vector<std::uint8_t> gray(20, 100);
  const Gray8View g{gray.data(), 5, 4, 0};
  Options o = withLevels({50});
  o.minArea = 1;
  const std::string header =
      "id,level,area,perimeter,diameter,circularity,centroid_x,centroid_y,bbox_x,bbox_y,"
      "bbox_width,bbox_height,mean_gray,sd_gray,border";
  const std::string gray8 = ",mean_gray8,sd_gray8\n";
  EXPECT_EQ(objectsCsvHeader(false), header + gray8);
  EXPECT_EQ(objectsCsvHeader(true), header + ",area_um2,diameter_um" + gray8);
  // Diameters sqrt(16 / pi) = 2.25676 and sqrt(4 / pi) = 1.12838; the square's
  // outline is its 4 steps through the pixel centres (fewer than the five points the
  // moving average takes) plus pi: 7.1416, its circularity 4 pi 4 / 7.1416^2 = 0.9856;
  // the pixel's pi, 4 pi / pi^2 = 1.2732.
  EXPECT_EQ(objectsCsv(findObjects(s.view(), o, &g)),
            header + gray8 +
                "1,50,4,7.1416,2.2568,0.9856,1.5000,1.5000,1,1,2,2,100.0000,0.0000,0,100.0000,0.0000\n"
                "2,50,1,3.1416,1.1284,1.2732,4.0000,3.0000,4,3,1,1,100.0000,0.0000,1,100.0000,0.0000\n");
  o.pixelSize = 0.5;
  EXPECT_EQ(objectsCsv(findObjects(s.view(), o)),
            header + ",area_um2,diameter_um" + gray8 +
                "1,50,4,7.1416,2.2568,0.9856,1.5000,1.5000,1,1,2,2,,,0,1.0000,1.1284,,\n"
                "2,50,1,3.1416,1.1284,1.2732,4.0000,3.0000,4,3,1,1,,,1,0.2500,0.5642,,\n");
  EXPECT_EQ(objectsCsv(findObjects(Scene(5, 4, 25).view(), Options{})), header + gray8);
  // A 16-bit image's own samples: 400 and 800 under grays 100 and 200.
  const std::vector<std::uint16_t> wide = {400, 400, 400, 400, 400, 400, 800, 800, 400, 400,
                                           400, 800, 800, 400, 400, 400, 400, 400, 400, 400};
  const std::vector<std::uint8_t> narrow = {100, 100, 100, 100, 100, 100, 200, 200, 100, 100,
                                            100, 200, 200, 100, 100, 100, 100, 100, 100, 100};
  const SampleView sv{wide.data(), 5, 4, 0};
  const Gray8View nv{narrow.data(), 5, 4, 0};
  o.pixelSize.reset();
  const Objects measured = findObjects(s.view(), o, &nv, &sv);
  ASSERT_EQ(measured.objects.size(), 2u);
  EXPECT_EQ(measured.objects[0].meanGray, 800.0);
  EXPECT_EQ(measured.objects[0].meanGray8, 200.0);
  EXPECT_EQ(measured.objects[1].meanGray, 400.0);
}

TEST(Table, ParseLevels) {
  EXPECT_TRUE(parseLevels("auto").empty());
  EXPECT_EQ(parseLevels("25"), std::vector<std::int32_t>{25});
  EXPECT_EQ(parseLevels("25,50,275"), (std::vector<std::int32_t>{25, 50, 275}));
  for (const char* bad : {"", ",", "25,", ",25", "25,,50", "a", "25;50", " 25", "25 ", "2.5", "+25", "0",
                          "-25", "25,25", "99999999999", "Auto"}) {
    EXPECT_THROW(parseLevels(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

TEST(Objects, CallsFromManyThreadsAtOnceGiveTheResultsOfOne) {
  // Scenes of touching discs, each thread with its own map and options.
  std::vector<Scene> scenes;
  std::vector<Options> options;
  for (int k = 0; k < 8; ++k) {
    Scene s(160, 120, 25);
    for (long i = 0; i < 6; ++i) {
      s.disc(20 + 22 * i, 30 + 5 * (k % 3), 9 + (i + k) % 4, 50).disc(20 + 22 * i, 55, 8, 75);
      s.disc(15 + 25 * i, 90, 10, i % 2 == 0 ? 50 : 75).disc(31 + 25 * i, 92, 8 + k % 3, 50);
    }
    scenes.push_back(s);
    Options o;
    o.split = k % 2 == 0;
    o.join = k % 4 < 2;
    options.push_back(o);
  }
  std::vector<Objects> alone;
  for (std::size_t k = 0; k < scenes.size(); ++k) alone.push_back(findObjects(scenes[k].view(), options[k]));
  std::vector<Objects> together(scenes.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) together[k] = findObjects(scenes[k].view(), options[k]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    EXPECT_EQ(together[k].labels, alone[k].labels) << k;
    ASSERT_EQ(together[k].objects.size(), alone[k].objects.size()) << k;
    EXPECT_EQ(objectsCsv(together[k]), objectsCsv(alone[k])) << k;
  }
}

struct ErrorCase {
  const char* name;
  std::function<void()> call;
  const char* message;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class BadArguments : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadArguments, AreRefusedWithAClearMessage) {
  const ErrorCase& c = GetParam();
  try {
    c.call();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

const Scene& sample() {
  static const Scene s = fourDiscs();
  return s;
}

void callWith(Options o) { findObjects(sample().view(), o); }
void callWith(void (*set)(Options&)) {
  Options o;
  set(o);
  callWith(o);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, BadArguments,
    ::testing::Values(
        ErrorCase{"UnknownLevel",
                  [] {
                    callWith(withLevels({50, 60}));
                  },
                  "no pixel of the class map has level 60 (its levels: 25, 50)"},
        ErrorCase{"LevelZero", [] { callWith(withLevels({0})); }, "level 0 is no class"},
        ErrorCase{"NegativeLevel", [] { callWith(withLevels({-25})); }, "level -25 is no class"},
        ErrorCase{"LevelTwice",
                  [] {
                    callWith(withLevels({50, 25, 50}));
                  },
                  "level 50 listed twice"},
        ErrorCase{"NegativeMinArea", [] { callWith([](Options& o) { o.minArea = -1; }); },
                  "min-area: -1 pixels"},
        ErrorCase{"ZeroMinDistance", [] { callWith([](Options& o) { o.split = true, o.minDistance = 0; }); },
                  "min-distance: 0"},
        ErrorCase{"NegativeMinDistance", [] { callWith([](Options& o) { o.minDistance = -4; }); },
                  "min-distance: -4"},
        ErrorCase{"ZeroPixelSize", [] { callWith([](Options& o) { o.pixelSize = 0.0; }); }, "pixel-size"},
        ErrorCase{"NegativePixelSize", [] { callWith([](Options& o) { o.pixelSize = -0.5; }); },
                  "pixel-size"},
        ErrorCase{
            "NaNPixelSize",
            [] { callWith([](Options& o) { o.pixelSize = std::numeric_limits<double>::quiet_NaN(); }); },
            "pixel-size"},
        ErrorCase{"InfinitePixelSize",
                  [] { callWith([](Options& o) { o.pixelSize = std::numeric_limits<double>::infinity(); }); },
                  "pixel-size"},
        ErrorCase{"TooManyLevels",
                  [] {
                    std::vector<std::int32_t> many;
                    for (int i = 1; i <= 256; ++i) many.push_back(i);
                    callWith(withLevels(many));
                  },
                  "256 levels listed, at most 255"},
        ErrorCase{"NoData",
                  [] { findObjects(classMapView(static_cast<const std::uint8_t*>(nullptr), 4, 4), {}); },
                  "no data"},
        ErrorCase{"ShortStride",
                  [] {
                    const std::vector<std::uint16_t> m(100, 0);
                    findObjects(classMapView(m.data(), 10, 10, 18), {});
                  },
                  "row stride of 18 bytes is shorter than a row of 10 samples"},
        ErrorCase{"MisalignedSamples",
                  [] {
                    const std::vector<std::int32_t> m(101, 0);
                    const auto* bytes = reinterpret_cast<const unsigned char*>(m.data()) + 2;
                    findObjects(ClassMapView{bytes, Sample::Int32, 10, 10, 40}, {});
                  },
                  "not aligned"},
        ErrorCase{"OddStride",
                  [] {
                    const std::vector<std::int32_t> m(120, 0);
                    findObjects(ClassMapView{m.data(), Sample::Int32, 10, 10, 42}, {});
                  },
                  "not aligned"},
        ErrorCase{"TooManyPixels",
                  [] {
                    const std::uint8_t m = 0;
                    findObjects(classMapView(&m, 65536, 32768), {});
                  },
                  "more than 2^31 - 1"},
        ErrorCase{"NegativeSample",
                  [] {
                    Scene s(10, 10, 25);
                    s.at(3, 7) = -25;
                    findObjects(s.view(), {});
                  },
                  "negative level -25 at x 3, y 7"},
        ErrorCase{"GrayOfAnotherSize",
                  [] {
                    const std::vector<std::uint8_t> g(120 * 99, 0);
                    const Gray8View view{g.data(), 120, 99, 0};
                    findObjects(sample().view(), {}, &view);
                  },
                  "gray image: 120 x 99 pixels, the class map 120 x 100"},
        ErrorCase{"GrayWithoutData",
                  [] {
                    const Gray8View view{nullptr, 120, 100, 0};
                    findObjects(sample().view(), {}, &view);
                  },
                  "gray image: no data"},
        ErrorCase{"GrayShortStride",
                  [] {
                    const std::vector<std::uint8_t> g(120 * 100, 0);
                    const Gray8View view{g.data(), 120, 100, 100};
                    findObjects(sample().view(), {}, &view);
                  },
                  "gray image: a row stride of 100 bytes"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace histseg::objects
