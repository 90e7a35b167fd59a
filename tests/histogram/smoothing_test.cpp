/*
 * Checks the two in-place smoothing filters of a histogram, the mean over eleven levels and the
 * median over five. Small inputs worked out by hand pin down truncation, the edges and the order
 * of rewriting. Random histograms are then compared with plain reference versions written below.
 * The references differ in one essential way: the mean reads an untouched copy, while the median
 * reads cells it has already replaced. A parameterised suite holds the properties both filters
 * share.
 */
#include "histogram/smoothing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

namespace histseg {
namespace {

Histogram spike(int level, std::int32_t height) {
  Histogram H{};
  H[static_cast<std::size_t>(level)] = height;
  return H;
}

// Straight from the definition: each centre's mean over an untouched copy.
Histogram plainAverage(const Histogram& in) {
  // Starting from a copy leaves levels 0 to 4 and 251 to 255 as they were, since the loop covers
  // only centres whose whole window lies inside 0..255.
  Histogram out = in;
  for (int i = 5; i <= 250; ++i) {
    std::int32_t sum = 0;
    for (int k = i - 5; k <= i + 5; ++k) sum += in[static_cast<std::size_t>(k)];
    out[static_cast<std::size_t>(i)] = sum / 11;
  }
  return out;
}

// Straight from the definition: a fully sorted window, taken from the histogram as
// it is being rewritten.
Histogram plainMedian(Histogram H) {
  // H is a by-value copy, so the caller's histogram survives. Storing into it inside the loop
  // means that the two left cells of a window are medians already, except at the untouched levels
  // 0 and 1.
  for (int i = 2; i <= 253; ++i) {
    std::array<std::int32_t, 5> window{};
    std::copy_n(H.begin() + (i - 2), 5, window.begin());
    std::sort(window.begin(), window.end());
    H[static_cast<std::size_t>(i)] = window[2];
  }
  return H;
}

// The generator is passed by reference, so successive calls give different histograms. The
// distribution's algorithm is left to the standard library, so the same seed may give other values
// elsewhere; tests must not rely on particular numbers.
Histogram randomHistogram(std::mt19937& rng, std::int32_t maxCount) {
  std::uniform_int_distribution<std::int32_t> count(0, maxCount);
  Histogram H;
  for (auto& c : H) c = count(rng);
  return H;
}

// Every window that contains level 100 sums to 1100, and 1100 / 11 = 100.
TEST(FiltruF11, SpreadsASpikeOverElevenLevels) {
  Histogram H = spike(100, 1100);
  filtru_f11(H);
  for (int g = 0; g < kLevels; ++g) {
    EXPECT_EQ(H[static_cast<std::size_t>(g)], (g >= 95 && g <= 105) ? 100 : 0) << "level " << g;
  }
}

TEST(FiltruF11, SecondPassGivesATriangle) {
  Histogram H = spike(100, 1100);
  filtru_f11(H);
  filtru_f11(H);
  // Level 100 - d holds 100 * (11 - d) / 11 truncated: 9 * (11 - d) for d = 1..10.
  Histogram expected{};
  expected[100] = 100;
  // For d = 1 the sum is 1000 and 1000 / 11 truncates to 90; for d = 10 it is 100, which gives 9.
  for (int d = 1; d <= 10; ++d) {
    expected[static_cast<std::size_t>(100 - d)] = 9 * (11 - d);
    expected[static_cast<std::size_t>(100 + d)] = 9 * (11 - d);
  }
  EXPECT_EQ(H, expected);
  EXPECT_EQ(H[90], 9);
  EXPECT_EQ(H[99], 90);
}

// 10 / 11 is 0 in integer division, so a spike lower than the window width disappears.
TEST(FiltruF11, SmallSpikeTruncatesToNothing) {
  Histogram H = spike(100, 10);
  filtru_f11(H);
  EXPECT_EQ(H, Histogram{});
}

// Centre 5 averages levels 0 to 10 and centre 250 averages 245 to 255; no other centre reaches the
// two filled cells.
TEST(FiltruF11, EdgeCellsFeedTheFirstAndLastCentresButStay) {
  Histogram H{};
  H[0] = 1100;
  H[255] = 2200;
  filtru_f11(H);
  Histogram expected{};
  expected[0] = 1100;
  expected[5] = 100;  // only centre 5 reaches level 0
  expected[250] = 200;
  expected[255] = 2200;
  EXPECT_EQ(H, expected);
}

TEST(FiltruF11, MatchesThePlainAverageOnRandomHistograms) {
  std::mt19937 rng(7);
  for (const std::int32_t maxCount : {1, 10, 200, 28900}) {
    for (int round = 0; round < 20; ++round) {
      const Histogram in = randomHistogram(rng, maxCount);
      Histogram H = in;
      filtru_f11(H);
      EXPECT_EQ(H, plainAverage(in)) << "max " << maxCount << " round " << round;
    }
  }
}

// At centre 11 the window is 0, 0, 9, 0, 9, so 0 is stored over the 9. Centre 12 then sees 0, 0,
// 0, 9, 9 and also gives 0, and the remaining nines fall in the same way.
TEST(FiltruMedian, UsesTheMediansAlreadyStoredOnTheLeft) {
  Histogram H{};
  const std::int32_t values[] = {0, 9, 0, 9, 9};
  std::copy(std::begin(values), std::end(values), H.begin() + 10);
  filtru_median(H);
  // A median over the unchanged input would leave 9 at levels 12 and 13.
  EXPECT_EQ(H, Histogram{});
}

// The plateau keeps its exact width: centre 100 sees three cells of 30 and two zeros and stays 30,
// while centre 99 sees only two of 30 and stays 0.
TEST(FiltruMedian, RemovesAnIsolatedSpikeAndKeepsAPlateau) {
  Histogram H{};
  H[50] = 500;
  for (int g = 100; g < 110; ++g) H[static_cast<std::size_t>(g)] = 30;
  Histogram expected{};
  for (int g = 100; g < 110; ++g) expected[static_cast<std::size_t>(g)] = 30;
  filtru_median(H);
  EXPECT_EQ(H, expected);
}

TEST(FiltruMedian, MatchesThePlainMedianOnRandomHistograms) {
  std::mt19937 rng(11);
  // Small ranges give many equal values in a window, where the selection's tie
  // handling would show.
  for (const std::int32_t maxCount : {1, 3, 50, 28900}) {
    for (int round = 0; round < 20; ++round) {
      const Histogram in = randomHistogram(rng, maxCount);
      Histogram H = in;
      filtru_median(H);
      EXPECT_EQ(H, plainMedian(in)) << "max " << maxCount << " round " << round;
    }
  }
}

struct Filter {
  const char* name;
  void (*apply)(Histogram&);
  int firstRewritten;  // cells below this and above 255 - this are never rewritten
};

void PrintTo(const Filter& f, std::ostream* os) { *os << f.name; }

class SmoothingFilter : public ::testing::TestWithParam<Filter> {};

// The pairs d and 255 - d walk inwards from both ends. The average must keep five cells at each
// end and the median two.
TEST_P(SmoothingFilter, LeavesTheEdgeCellsAsTheyWere) {
  std::mt19937 rng(3);
  const Filter& f = GetParam();
  for (int round = 0; round < 10; ++round) {
    const Histogram in = randomHistogram(rng, 28900);
    Histogram H = in;
    f.apply(H);
    for (int d = 0; d < f.firstRewritten; ++d) {
      EXPECT_EQ(H[static_cast<std::size_t>(d)], in[static_cast<std::size_t>(d)]) << d;
      EXPECT_EQ(H[static_cast<std::size_t>(255 - d)], in[static_cast<std::size_t>(255 - d)])
          << 255 - d;
    }
  }
}

// The sum of eleven equal cells divides by 11 without a remainder, so truncation must not lower
// the level.
TEST_P(SmoothingFilter, KeepsAConstantHistogram) {
  for (const std::int32_t value : {0, 1, 7, 113, 28900}) {
    Histogram H;
    H.fill(value);
    const Histogram before = H;
    GetParam().apply(H);
    EXPECT_EQ(H, before) << "constant " << value;
  }
}

// Runs both shared tests for each filter. firstRewritten is half the window width, 5 for eleven
// levels and 2 for five.
INSTANTIATE_TEST_SUITE_P(Filters, SmoothingFilter,
                         ::testing::Values(Filter{"Average", filtru_f11, 5},
                                           Filter{"Median", filtru_median, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace histseg
