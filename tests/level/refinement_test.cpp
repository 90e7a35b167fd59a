#include "level/refinement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "histseg/histseg.hpp"
#include "level/levelling.hpp"

namespace histseg {
namespace {

struct DrawnBell {
  int peak;
  std::int32_t height;
  std::int32_t width;
};

// A peaked record of the width fit, as the refinement reads it.
FitRecord fitOf(const DrawnBell& b) {
  FitRecord f;
  f.peaked = true;
  f.peakLevel = b.peak;
  f.peakCount = b.height;
  f.width = b.width;
  return f;
}

// The bell's counts, rounded down, added over `from`..`to`.
void drawBell(Histogram& h, const DrawnBell& b, int from, int to) {
  for (int x = from; x <= to; ++x) {
    const double d = x - b.peak;
    h[static_cast<std::size_t>(x)] += static_cast<std::int32_t>(
        std::floor(b.height * std::exp(-(d * d) / b.width)));
  }
}

void drawFlat(Histogram& h, std::int32_t count, int from, int to) {
  for (int x = from; x <= to; ++x) h[static_cast<std::size_t>(x)] += count;
}

Marks marksAt(const std::vector<int>& limits, std::int32_t mark = kGaussMark) {
  Marks m{};
  for (const int g : limits) m[static_cast<std::size_t>(g)] = mark;
  return m;
}

std::vector<int> limitsOf(const Marks& m) {
  std::vector<int> out;
  for (int g = 1; g < kMaxLevel; ++g) {
    if (m[static_cast<std::size_t>(g)] != kNoMark) out.push_back(g);
  }
  return out;
}

struct Case {
  std::string name;
  Histogram smoothed;
  std::vector<DrawnBell> bells;
  std::vector<int> limits;  // below 255, which closes the last class anyway
  std::vector<int> refined;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    // Peaks 60 (width 50) and 100 (width 200), equal heights: the models meet where
    // (x - 60)^2 / 50 = (100 - x)^2 / 200, 2 (x - 60) = 100 - x, x = 73.3.
    Case c{"two_bells", {}, {{60, 100, 50}, {100, 100, 200}}, {70}, {73}};
    drawBell(c.smoothed, c.bells[0], 1, 255);
    drawBell(c.smoothed, c.bells[1], 1, 255);
    out.push_back(c);
  }
  {
    // A flat class of 4 a level under a bell (150, 200, 100) reaching into it.
    // 2 * model >= count: at 130 the model is 200 e^-4 = 3.66, the count 4 + 3 = 7,
    // explained; at 129 it is 200 e^-4.41 = 2.43 for 4 + 2 = 6, not. The limit goes
    // halfway between 129 and 130: 129.
    Case c{"bell_beside_flat_overlapping", {}, {{150, 200, 100}}, {140}, {129}};
    drawFlat(c.smoothed, 4, 1, 140);
    drawBell(c.smoothed, c.bells[0], 1, 255);
    out.push_back(c);
  }
  {
    // The same bell over a flat class that ends at 99: the bell's counts stop at 127
    // (200 e^-5.29 = 1.008; at 126 0.63 rounds to 0) and the first count it does not
    // explain is the flat class's 4 at 99. Halfway: 99 + 28 / 2 = 113.
    Case c{"bell_beside_flat_gap", {}, {{150, 200, 100}}, {120}, {113}};
    drawFlat(c.smoothed, 4, 1, 99);
    drawBell(c.smoothed, c.bells[0], 100, 255);
    out.push_back(c);
  }
  {
    // A bell at the top of the scale (250, 100, 30): counts down to 239 (100 e^-4.03
    // = 1.77), then nothing down to the flat class's 2 at 200: 200 + 39 / 2 = 219.
    Case c{"bell_at_the_top", {}, {{250, 100, 30}}, {200}, {219}};
    drawFlat(c.smoothed, 2, 1, 200);
    drawBell(c.smoothed, c.bells[0], 201, 255);
    out.push_back(c);
  }
  {
    // A bell at the bottom (3, 50, 8): counts up to 8 (50 e^-3.125 = 2.19; at 9
    // 0.56), then nothing up to the flat class's 3 from 60: 8 + 52 / 2 = 34.
    Case c{"bell_at_the_bottom", {}, {{3, 50, 8}}, {40}, {34}};
    drawBell(c.smoothed, c.bells[0], 1, 40);
    drawFlat(c.smoothed, 3, 60, 255);
    out.push_back(c);
  }
  {
    // A field of background alone: the bell (213, 600, 125) explains every count of
    // its neighbours, so its limits go as far as they may (the class below keeps one
    // level above the unmoved 185, the class above its last level), and the limit
    // between two classes without a bell stays.
    Case c{"bell_explains_everything", {}, {{213, 600, 125}}, {185, 203, 226}, {185, 186, 254}};
    drawBell(c.smoothed, c.bells[0], 1, 255);
    out.push_back(c);
  }
  {
    Case c{"no_bell", {}, {}, {59, 72, 95}, {59, 72, 95}};
    drawFlat(c.smoothed, 10, 1, 255);
    out.push_back(c);
  }
  return out;
}

TEST(RefineLimits, HandWorkedHistograms) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<FitRecord> fits;
    for (const DrawnBell& b : c.bells) fits.push_back(fitOf(b));
    // A UN interval of the fit is no bell, wherever it lies.
    FitRecord un;
    un.peakLevel = 30;
    un.peakCount = 1000;
    un.width = 10;
    fits.push_back(un);
    const Marks marks = marksAt(c.limits);
    const Marks refined = refineLimits(c.smoothed, fits, marks);
    EXPECT_EQ(limitsOf(refined), c.refined);
    // The classes keep their number and levels.
    const std::vector<LevelClass> before = levelClasses(marks, c.smoothed);
    const std::vector<LevelClass> after = levelClasses(refined, c.smoothed);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].level, before[k].level);
  }
}

TEST(RefineLimits, MarksKeepTheirKindAndTheEndsStay) {
  Histogram h{};
  drawFlat(h, 4, 1, 99);
  const DrawnBell bell{150, 200, 100};
  drawBell(h, bell, 100, 255);
  Marks marks{};
  marks[0] = kGaussMark;
  marks[120] = kFlatMark;
  marks[kMaxLevel] = kGaussMark;
  const Marks refined = refineLimits(h, {fitOf(bell)}, marks);
  Marks expected{};
  expected[0] = kGaussMark;
  expected[113] = kFlatMark;
  expected[kMaxLevel] = kGaussMark;
  EXPECT_EQ(refined, expected);
}

// Of two bells in one class, the higher is the class's.
TEST(RefineLimits, TheHighestBellOfAClassCounts) {
  Histogram h{};
  drawFlat(h, 4, 1, 99);
  const DrawnBell high{150, 200, 100};
  drawBell(h, high, 100, 255);
  const DrawnBell low{200, 5, 100};
  EXPECT_EQ(limitsOf(refineLimits(h, {fitOf(low), fitOf(high)}, marksAt({120}))),
            std::vector<int>{113});
}

TEST(RefinedLimits, ADrawnImageKeepsItsClassesAndAnIncompleteResultItsMarks) {
  Image image{};
  for (int y = 0; y < kImageRows; ++y) {
    for (int x = 0; x < kImageCols; ++x) {
      // Two regions of noise-free grays with a ramp between them.
      image[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          x < 60 ? 80 + (x * 7 + y * 3) % 21 : 190 + (x * 5 + y * 11) % 31;
    }
  }
  const std::unique_ptr<Result> result = analyse(image);
  ASSERT_TRUE(result->completed);
  const Marks refined = refinedLimits(*result);
  EXPECT_EQ(levelClasses(refined, result->raw).size(), result->classes.size());
  EXPECT_EQ(refined, refineLimits(result->smoothed, result->fits, result->widenMarks));
  Result incomplete = *result;
  incomplete.completed = false;
  EXPECT_EQ(refinedLimits(incomplete), result->widenMarks);
}

}  // namespace
}  // namespace histseg
