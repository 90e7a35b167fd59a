/*
 * Checks how class levels become colours: a positive multiple of kClassStep picks an entry of
 * kClassColours, starting again after the last, and other values get kNoClassColour. Further tests
 * require colours that can be told apart, a readable label colour on each background tried, and
 * the CSS form of a colour.
 */
#include "report/palette.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "histseg/constants.hpp"

namespace histseg::report {
namespace {

TEST(ReportPalette, ClassLevelsMapToTheirOrdinalInTheSet) {
  // The expected indices come from the length of the set itself, so the table still holds if
  // colours are added or removed.
  const std::size_t size = kClassColours.size();
  // level, index into the set
  const struct {
    std::int32_t level;
    std::size_t index;
  } cases[] = {
      {kClassStep, 0},  // the first class
      {2 * kClassStep, 1},
      {static_cast<std::int32_t>(size) * kClassStep, size - 1},  // the last colour
      {static_cast<std::int32_t>(size + 1) * kClassStep, 0},     // the cycle starts again
      {kClassStep * kMaxLevel, static_cast<std::size_t>(kMaxLevel - 1) % size},  // 6375
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classColour(c.level), kClassColours[c.index]) << "level " << c.level;
  }
}

TEST(ReportPalette, ValuesThatAreNoClassLevelTakeTheNoClassColour) {
  // With a step of 25 these are 0, -25, 1, 26 and 68. The second is a multiple of the step, but
  // classes start at one step above zero.
  for (const std::int32_t value : {0, -kClassStep, 1, kClassStep + 1, kClassStep * 3 - 7}) {
    EXPECT_EQ(classColour(value), kNoClassColour) << "value " << value;
  }
}

TEST(ReportPalette, NeighbouringClassesAndTheNoClassColourAllDiffer) {
  // Runs over every class, so it also meets the places where the cycle wraps and the last colour
  // stands next to the first.
  for (int n = 1; n < kLevels; ++n) {
    const Rgb here = classColour(n * kClassStep);
    EXPECT_FALSE(here == classColour((n + 1) * kClassStep)) << "classes " << n << ", " << n + 1;
    EXPECT_FALSE(here == kNoClassColour) << "class " << n;
  }
  // A tuple brings the ordering std::set needs; a repeated colour would make the set smaller than
  // the list.
  std::set<std::tuple<int, int, int>> distinct;
  for (const Rgb& c : kClassColours) distinct.insert({c.r, c.g, c.b});
  EXPECT_EQ(distinct.size(), kClassColours.size());
}

TEST(ReportPalette, LabelsAreDarkOnLightColoursAndLightOnDarkOnes) {
  const Rgb black{0, 0, 0};
  const Rgb white{0xFF, 0xFF, 0xFF};
  EXPECT_EQ(labelColourOn(white), black);
  EXPECT_EQ(labelColourOn(black), white);
  EXPECT_EQ(labelColourOn({0xF0, 0xE4, 0x42}), black);  // yellow
  EXPECT_EQ(labelColourOn({0x00, 0x72, 0xB2}), white);  // blue
  // Black and white text have equal contrast at luminance sqrt(0.0525) - 0.05 =
  // 0.1791; gray 0x76 (0.1812) lies just above it, 0x75 (0.1779) just below.
  EXPECT_EQ(labelColourOn({0x76, 0x76, 0x76}), black);
  EXPECT_EQ(labelColourOn({0x75, 0x75, 0x75}), white);
}

// Each channel keeps its leading zero: 0x0A must give "0a", or the text would be too short to be a
// colour.
TEST(ReportPalette, CssColourIsSixLowerCaseHexDigits) {
  EXPECT_EQ(cssColour({0x00, 0x9E, 0x73}), "#009e73");
  EXPECT_EQ(cssColour({0xFF, 0x0A, 0x00}), "#ff0a00");
}

}  // namespace
}  // namespace histseg::report
