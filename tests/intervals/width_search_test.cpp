// The fast width search against the plain one: same width, same error bits, on many
// seeded histograms of the shapes that stress the pruning (flat stretches where all
// widths tie, spikes, plateaus, limits, bells too wide or too narrow for the width
// range, huge and tiny counts, one huge far count that swamps everything after it).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/width_search_exp.hpp"
#include "support/random_histograms.hpp"

namespace histseg {
namespace {

using namespace testing;  // the seeded random histograms

// One call of the search.
struct HalfCase {
  Histogram H{};
  int from = 0;
  int to = 0;
  int peak = 0;
  std::int32_t height = 0;
};

std::ostream& operator<<(std::ostream& os, const HalfCase& c) {
  os << "from=" << c.from << " to=" << c.to << " peak=" << c.peak << " height=" << c.height
     << " counts:";
  for (int x = std::min(c.from, c.peak); x <= std::max(c.to, c.peak); ++x) {
    os << ' ' << c.H[static_cast<std::size_t>(x)];
  }
  return os;
}

// Mostly short intervals, some medium, now and then one that spans most of the
// range: the plain search costs 7197 exponentials per level.
int intervalLength(Random& rnd) {
  if (rnd.chance(0.9)) return rnd.between(2, 12);
  if (rnd.chance(0.9)) return rnd.between(13, 48);
  return rnd.between(49, kLevels);
}

Span placeInterval(Random& rnd) {
  const int length = intervalLength(rnd);
  const int lo = rnd.between(0, kLevels - length);
  return Span{lo, lo + length - 1};
}

// The two halves as the fit searches them: split at the lowest level holding the
// highest count, which belongs to both.
void splitAtPeak(const Histogram& H, Span iv, HalfCase& left, HalfCase& right) {
  int peak = iv.lo;
  for (int x = iv.lo; x <= iv.hi; ++x) {
    if (H[static_cast<std::size_t>(x)] > H[static_cast<std::size_t>(peak)]) peak = x;
  }
  left.H = H;
  left.from = iv.lo;
  left.to = peak;
  left.peak = peak;
  left.height = H[static_cast<std::size_t>(peak)];
  right = left;
  right.from = peak;
  right.to = iv.hi;
}

bool sameResult(const HalfFit& fast, const HalfFit& plain) {
  return fast.width == plain.width &&
         std::bit_cast<std::uint32_t>(fast.error) == std::bit_cast<std::uint32_t>(plain.error);
}

void expectSameAsPlain(const HalfCase& c, int& failures) {
  const HalfFit plain = fitHalfWidthPlain(c.H, c.from, c.to, c.peak, c.height);
  ExpRows rows;
  const HalfFit fast = fitHalfWidth(rows, c.H, c.from, c.to, c.peak, c.height);
  if (sameResult(fast, plain)) return;
  ++failures;
  ADD_FAILURE() << "fast width " << fast.width << " error " << fast.error << ", plain width "
                << plain.width << " error " << plain.error << "\n  " << c;
}

struct ShapeCase {
  const char* name;
  Shape shape;
  std::uint32_t seed;
  int intervals;
};

std::ostream& operator<<(std::ostream& os, const ShapeCase& s) { return os << s.name; }

class FastWidthSearch : public ::testing::TestWithParam<ShapeCase> {};

// Each shape on many placed intervals, then on two that span all 256 levels, the
// longest halves the fit can meet.
constexpr int kIntervalsPerShape = 300;
constexpr int kFullRangeIntervals = 2;

TEST_P(FastWidthSearch, MatchesThePlainSearchOnBothHalves) {
  constexpr int kMaxReportedFailures = 5;
  const ShapeCase& param = GetParam();
  Random rnd(param.seed);
  int failures = 0;
  for (int i = 0; i < param.intervals + kFullRangeIntervals; ++i) {
    if (failures >= kMaxReportedFailures) break;
    const Span iv = i < param.intervals ? placeInterval(rnd) : Span{0, kMaxLevel};
    Histogram H{};
    param.shape(H, rnd, iv);
    HalfCase left;
    HalfCase right;
    splitAtPeak(H, iv, left, right);
    expectSameAsPlain(left, failures);
    expectSameAsPlain(right, failures);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FastWidthSearch,
    ::testing::Values(ShapeCase{"Flat", flat, 1, kIntervalsPerShape},
                      ShapeCase{"Spike", spike, 2, kIntervalsPerShape},
                      ShapeCase{"Plateau", plateau, 3, kIntervalsPerShape},
                      ShapeCase{"PeakOnLimit", peakOnLimit, 4, kIntervalsPerShape},
                      ShapeCase{"PeakNearLimit", peakNearLimit, 11, kIntervalsPerShape},
                      ShapeCase{"WideBell", wideBell, 5, kIntervalsPerShape},
                      ShapeCase{"NarrowBell", narrowBell, 6, kIntervalsPerShape},
                      ShapeCase{"ExactBell", exactBell, 7, kIntervalsPerShape},
                      ShapeCase{"NoisyBell", noisyBell, 8, kIntervalsPerShape},
                      ShapeCase{"ExtremeCounts", extremeCounts, 9, kIntervalsPerShape},
                      ShapeCase{"Swamped", swamped, 10, kIntervalsPerShape},
                      ShapeCase{"Sparse", sparse, 12, kIntervalsPerShape}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return std::string(p.param.name); });

// Calls the fit never makes but the search accepts: the peak anywhere (also outside
// from..to), heights that are not the highest count, zero or negative.
TEST(FastWidthSearchAnyCall, MatchesThePlainSearch) {
  constexpr int kCalls = 600;
  constexpr int kMaxReportedFailures = 5;
  Random rnd(kCalls);
  int failures = 0;
  for (int i = 0; i < kCalls && failures < kMaxReportedFailures; ++i) {
    HalfCase c;
    const Span iv = placeInterval(rnd);
    c.from = iv.lo;
    c.to = iv.hi;
    c.peak = rnd.between(0, kMaxLevel);
    c.height = rnd.between(-kMostPixels, kMostPixels);
    // Under a negative height the counts are negative too, a mirrored histogram, so
    // that the least error can still lie inside the width range.
    const int top = rnd.chance(0.5) ? kMostPixels : rnd.between(0, 5);
    const int sign = c.height < 0 ? -1 : 1;
    for (int x = 0; x < kLevels; ++x) at(c.H, x) = sign * rnd.between(0, top);
    expectSameAsPlain(c, failures);
  }
}

// Hand-made halves with a known first minimum. The peak level has residual 0 at
// every width; one neighbour decides: its error (count - A exp(-1/b))^2 falls or rises
// with b, or is least where the model crosses the count.
struct KnownCase {
  const char* name;
  std::vector<std::int32_t> counts;  // levels 10, 11, ...
  int peak;
  std::int32_t height;
  std::int32_t width;
};

std::ostream& operator<<(std::ostream& os, const KnownCase& k) { return os << k.name; }

class FastWidthSearchKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(FastWidthSearchKnown, FindsTheFirstLeastWidth) {
  constexpr int kFirst = 10;
  const KnownCase& k = GetParam();
  Histogram H{};
  for (std::size_t i = 0; i < k.counts.size(); ++i) {
    at(H, kFirst + static_cast<int>(i)) = k.counts[i];
  }
  const int to = kFirst + static_cast<int>(k.counts.size()) - 1;
  ExpRows rows;
  const HalfFit fast = fitHalfWidth(rows, H, kFirst, to, k.peak, k.height);
  EXPECT_EQ(fast.width, k.width);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.error),
            std::bit_cast<std::uint32_t>(halfError(H, kFirst, to, k.peak, k.height, k.width)));
}

// 28900 exp(-1/b) is 28609.54 at b = 99, 28612.44 at b = 100 and 28615.28 at b = 101,
// and rises with b: a count of 28612 is met best at 100.
INSTANTIATE_TEST_SUITE_P(
    Halves, FastWidthSearchKnown,
    ::testing::Values(KnownCase{"PeakAlone", {500}, 10, 500, kFirstWidth},
                      KnownCase{"AllZero", {0, 0, 0}, 11, 0, kFirstWidth},
                      KnownCase{"EmptyNeighbour", {0, 900}, 11, 900, kFirstWidth},
                      KnownCase{"LevelNeighbour", {900, 900}, 10, 900, kLastWidth},
                      KnownCase{"CrossingAt100", {28612, kMostPixels}, 11, kMostPixels, 100},
                      KnownCase{"CrossingAt100Right", {kMostPixels, 28612}, 10, kMostPixels,
                                100}),
    [](const ::testing::TestParamInfo<KnownCase>& p) { return std::string(p.param.name); });

// The shared rows hold the library's own bits, however the requests for longer and
// shorter prefixes of the same width come in, and again after they are forgotten.
TEST(ExpRows, HoldTheLibraryValuesWhateverTheOrderOfRequests) {
  struct Request {
    std::int32_t width;
    int maxDistance;
  };
  const Request requests[] = {{kLastWidth, 3},          {kLastWidth, kMaxLevel},
                              {kFirstWidth, 0},         {kFirstWidth, kMaxLevel},
                              {500, 100},               {500, 10},
                              {501, 10},                {501, 200}};
  ExpRows rows;
  for (int pass = 0; pass < 2; ++pass) {
    rows.forget();
    for (const Request& r : requests) {
      const double* row = rows.row(r.width, r.maxDistance);
      for (int d = 0; d <= r.maxDistance; ++d) {
        const double distance = d;
        const double expected = std::exp(-(distance * distance) / static_cast<double>(r.width));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(row[d]), std::bit_cast<std::uint64_t>(expected))
            << "width " << r.width << " d " << d << " pass " << pass;
      }
    }
  }
}

}  // namespace
}  // namespace histseg
