// The fit stage run with the fast width search against the same stage run with the
// plain one, on many seeded histograms with marks: every half-width search call the
// fit makes (same arguments, same width, same error bits), the trace byte for byte,
// the marks and the tables bit for bit, and then the widening of both results. The
// search alone is checked call by call on its own inputs in width_search_test.cpp;
// here the inputs are the halves the fit itself cuts from whole histograms: several
// intervals side by side, limits shared between neighbours, flat and peaked intervals
// mixed, more peaks than the tables hold, and marks set by the real screening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "histogram/smoothing.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"
#include "intervals/width_search_exp.hpp"
#include "support/capture_console.hpp"
#include "support/guarded_tables.hpp"
#include "support/random_histograms.hpp"

namespace histseg {
namespace {

using namespace testing;  // CapturedRun and the seeded random histograms

// Scales the number of cases of every kind. The plain search costs about 7197
// exponentials per level of a peaked interval, so the cases are mostly narrow and the
// whole test stays at a few seconds in an optimised build.
constexpr int kCaseScale = 1;

// ---------------------------------------------------------------------------------
// Shapes of one interval, from the seeded random histograms.

constexpr Shape kShapes[] = {flat,    spike,         noisyBell,    wideBell, narrowBell,
                             plateau, peakNearLimit, extremeCounts};

void anyShape(Histogram& H, Random& rnd, Span s) {
  kShapes[rnd.between(0, static_cast<int>(std::size(kShapes)) - 1)](H, rnd, s);
}

std::int32_t anyMark(Random& rnd) { return rnd.chance(0.5) ? kFlatMark : kGaussMark; }

// ---------------------------------------------------------------------------------
// Whole cases: a histogram with the marks the fit receives.

struct FitCase {
  Histogram H{};
  Marks Prags{};
};

// Mostly short stretches, some medium, now and then most of the scale.
int stretchLength(Random& rnd) {
  if (rnd.chance(0.7)) return rnd.between(2, 24);
  if (rnd.chance(0.85)) return rnd.between(25, 96);
  return rnd.between(97, kLevels);
}

// One stretch of the scale cut into one to four intervals of any shape; outside it
// the counts are zero or one constant, so the intervals there are flat, whatever
// marks they hold. The stretch's limits are marked, except now and then one of them,
// so that its first or last interval runs on into the flat surroundings.
void stretchCase(Random& rnd, FitCase& c) {
  const int length = stretchLength(rnd);
  const int lo = rnd.between(0, kLevels - length);
  const int hi = lo + length - 1;
  const std::int32_t background = rnd.chance(0.8) ? 0 : rnd.between(1, 3);
  c.H.fill(background);

  for (int n = rnd.between(0, 3); n > 0; --n) at(c.Prags, rnd.between(1, kMaxLevel)) = anyMark(rnd);
  for (int x = lo; x <= hi; ++x) at(c.Prags, x) = kNoMark;
  if (lo > 0 && !rnd.chance(0.1)) at(c.Prags, lo) = anyMark(rnd);
  if (hi < kMaxLevel && !rnd.chance(0.1)) at(c.Prags, hi) = anyMark(rnd);

  std::vector<int> cuts{lo, hi};
  for (int n = length >= 6 && rnd.chance(0.5) ? rnd.between(1, 3) : 0; n > 0; --n) {
    cuts.push_back(rnd.between(lo + 1, hi - 1));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t k = 1; k + 1 < cuts.size(); ++k) at(c.Prags, cuts[k]) = anyMark(rnd);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) anyShape(c.H, rnd, Span{cuts[k], cuts[k + 1]});
}

// More peaked intervals than the tables hold: teeth of three to seven levels, each
// with a raised middle, side by side with a mark on every boundary.
void manyPeaksCase(Random& rnd, FitCase& c) {
  const int tooth = rnd.between(2, 6);  // levels from one limit to the next
  const int teeth = rnd.between(kFitTableSize + 1, std::min(45, kMaxLevel / tooth));
  const int lo = rnd.between(0, kMaxLevel - teeth * tooth);
  for (int t = 0; t < teeth; ++t) {
    const Span s{lo + t * tooth, lo + (t + 1) * tooth};
    switch (rnd.between(0, 2)) {
      case 0: spike(c.H, rnd, s); break;
      case 1: bell(c.H, s, (s.lo + s.hi) / 2.0, anyHeight(rnd), anySpread(rnd), 0.0, rnd); break;
      default: plateau(c.H, rnd, s); break;
    }
    at(c.H, s.lo) = std::min(at(c.H, s.lo), rnd.between(0, 3));
    at(c.Prags, s.lo) = anyMark(rnd);
  }
  at(c.Prags, lo + teeth * tooth) = anyMark(rnd);
}

// No marks at all: the whole scale is one interval, the longest halves the fit meets.
void wholeScaleCase(Random& rnd, FitCase& c) {
  const Span all{0, kMaxLevel};
  switch (rnd.between(0, 3)) {
    case 0: noisyBell(c.H, rnd, all); break;
    case 1: wideBell(c.H, rnd, all); break;
    case 2: plateau(c.H, rnd, all); break;
    default: extremeCounts(c.H, rnd, all); break;
  }
  at(c.H, 0) = std::min(at(c.H, 0), rnd.between(0, 3));
  at(c.H, kMaxLevel) = std::min(at(c.H, kMaxLevel), rnd.between(0, 3));
}

// A few bells over the whole scale, smoothed and screened by the real stages, so the
// fit gets marks as a run gives them.
void screenedCase(Random& rnd, FitCase& c) {
  for (int n = rnd.between(1, 6); n > 0; --n) {
    const double centre = rnd.between(0, kMaxLevel);
    const double top = rnd.chance(0.3) ? rnd.between(1, 60) : rnd.between(61, 4000);
    const double spread = std::exp(rnd.unit() * std::log(3000.0));
    for (int x = 0; x < kLevels; ++x) {
      const double d = x - centre;
      at(c.H, x) = clampCount(at(c.H, x) + top * std::exp(-(d * d) / spread) +
                              rnd.between(0, 2));
    }
  }
  filtru_f11(c.H);
  filtru_f11(c.H);
  filtru_median(c.H);
  CapturedRun quiet;  // the screening traces and pauses
  std::int32_t prag1 = 0;
  std::int32_t prag2 = 0;
  pragHNT(quiet.console, c.H, prag1, prag2, c.Prags);
  itervaleGauss(quiet.console, c.H, c.Prags);
}

// ---------------------------------------------------------------------------------
// The two runs and their comparison.

struct SearchCall {
  int from;
  int to;
  int peak;
  std::int32_t height;
  HalfFit result;
};

std::vector<SearchCall>* recording = nullptr;

// The rows of the fast search, kept across the cases of a test and forgotten now and
// then, as a long batch of runs would keep and a fresh run would forget them.
ExpRows& sharedRows() {
  static ExpRows rows;
  return rows;
}

HalfFit fastSearch(const Histogram& H, int from, int to, int peak, std::int32_t height) {
  return fitHalfWidth(sharedRows(), H, from, to, peak, height);
}

template <HalfFit (*Search)(const Histogram&, int, int, int, std::int32_t)>
HalfFit recorded(const Histogram& H, int from, int to, int peak, std::int32_t height) {
  const HalfFit result = Search(H, from, to, peak, height);
  recording->push_back(SearchCall{from, to, peak, height, result});
  return result;
}

using testing::GuardedTables;
using testing::untouchedTables;

bool sameBits(const GuardedTables& a, const GuardedTables& b) {
  return std::memcmp(a.errors.data(), b.errors.data(), sizeof a.errors) == 0 &&
         std::memcmp(a.errorGuard.data(), b.errorGuard.data(), sizeof a.errorGuard) == 0 &&
         a.widths == b.widths && a.widthGuard == b.widthGuard;
}

struct Outcome {
  std::vector<SearchCall> calls;
  std::string fitTrace;
  Marks fitted{};
  GuardedTables tables = untouchedTables();
  std::string widenTrace;
  Marks widened{};
};

template <HalfFit (*Search)(const Histogram&, int, int, int, std::int32_t)>
void runStages(const FitCase& c, Outcome& o) {
  o.fitted = c.Prags;
  recording = &o.calls;
  {
    CapturedRun run;
    gaussCalc1With(run.console, c.H, o.fitted, o.tables.errors, o.tables.widths, recorded<Search>);
    o.fitTrace = run.console.out;
  }
  recording = nullptr;
  o.widened = o.fitted;
  CapturedRun run;
  transformGauss(run.console, c.H, o.widened, o.tables.errors, o.tables.widths);
  o.widenTrace = run.console.out;
}

bool sameCall(const SearchCall& a, const SearchCall& b) {
  return a.from == b.from && a.to == b.to && a.peak == b.peak && a.height == b.height &&
         a.result.width == b.result.width &&
         std::bit_cast<std::uint32_t>(a.result.error) ==
             std::bit_cast<std::uint32_t>(b.result.error);
}

std::ostream& operator<<(std::ostream& os, const SearchCall& s) {
  return os << "search(" << s.from << ".." << s.to << ", peak " << s.peak << ", height "
            << s.height << ") = width " << s.result.width << ", error " << s.result.error
            << " (bits 0x" << std::hex << std::bit_cast<std::uint32_t>(s.result.error)
            << std::dec << ")";
}

// The counts and marks of a case, for a failure message.
std::string describe(const FitCase& c) {
  std::ostringstream os;
  os << "counts:";
  for (int x = 0; x < kLevels; ++x) os << ' ' << c.H[static_cast<std::size_t>(x)];
  os << "\n  marks:";
  for (int x = 0; x < kLevels; ++x) {
    if (c.Prags[static_cast<std::size_t>(x)] != kNoMark) {
      os << ' ' << x << '=' << c.Prags[static_cast<std::size_t>(x)];
    }
  }
  return os.str();
}

// The first difference between the two outcomes, or "" when there is none.
std::string firstDifference(const Outcome& fast, const Outcome& plain) {
  const std::size_t calls = std::min(fast.calls.size(), plain.calls.size());
  for (std::size_t i = 0; i < calls; ++i) {
    if (!sameCall(fast.calls[i], plain.calls[i])) {
      std::ostringstream os;
      os << "search call " << i << ": fast " << fast.calls[i] << "\n  plain " << plain.calls[i];
      return os.str();
    }
  }
  if (fast.calls.size() != plain.calls.size()) return "the number of search calls differs";
  if (fast.fitTrace != plain.fitTrace) {
    return "the fit trace differs:\n--- fast\n" + fast.fitTrace + "\n--- plain\n" +
           plain.fitTrace;
  }
  if (fast.fitted != plain.fitted) return "the marks after the fit differ";
  if (!sameBits(fast.tables, plain.tables)) return "the fit tables differ";
  if (fast.widenTrace != plain.widenTrace) return "the widening trace differs";
  if (fast.widened != plain.widened) return "the marks after the widening differ";
  return "";
}

// What the cases of one kind covered, so that a generator that stops producing what
// it is meant to produce fails instead of passing on nothing.
struct Coverage {
  int searchCalls = 0;
  int fullTables = 0;         // cases with more peaks than the tables hold
  int flatIntervals = 0;      // intervals the fit traced as flat
  int shortHalves = 0;        // halves of one or two levels
  int longHalves = 0;         // halves of 100 levels or more
  int lastWidth = 0;          // halves whose best width is the widest
  int firstWidth = 0;         // halves whose best width is the narrowest
  int widenedCases = 0;       // cases where the widening moved a mark
};

void count(const Outcome& o, Coverage& cov) {
  cov.searchCalls += static_cast<int>(o.calls.size());
  if (o.calls.size() > 2 * kFitTableSize) ++cov.fullTables;
  for (std::size_t i = o.fitTrace.find("represents UN"); i != std::string::npos;
       i = o.fitTrace.find("represents UN", i + 1)) {
    ++cov.flatIntervals;
  }
  for (const SearchCall& s : o.calls) {
    if (s.to - s.from <= 1) ++cov.shortHalves;
    if (s.to - s.from >= 100) ++cov.longHalves;
    if (s.result.width == kLastWidth) ++cov.lastWidth;
    if (s.result.width == kFirstWidth) ++cov.firstWidth;
  }
  if (o.widened != o.fitted) ++cov.widenedCases;
}

using Generator = void (*)(Random&, FitCase&);

// What a kind of case must have met at least once.
enum Expect : unsigned {
  kFlat = 1u << 0,          // an interval traced as flat
  kWidened = 1u << 1,       // a mark moved by the widening
  kFullTables = 1u << 2,    // more peaks than the tables hold
  kLongHalves = 1u << 3,    // a half of 100 levels or more
  kShortHalves = 1u << 4,   // a half of one or two levels
  kBothEnds = 1u << 5,      // best widths 3 and 7199
};

struct CaseKind {
  const char* name;
  Generator generate;
  std::uint32_t seed;
  int cases;
  unsigned expect;  // Expect bits
};

std::ostream& operator<<(std::ostream& os, const CaseKind& k) { return os << k.name; }

class FitProperty : public ::testing::TestWithParam<CaseKind> {};

TEST_P(FitProperty, EitherSearchGivesTheSameTraceMarksTablesAndWidening) {
  constexpr int kMaxReportedFailures = 3;
  // Now and then the shared exponential rows are forgotten, as at the start of a run,
  // so that both a fresh and a long-filled store are compared.
  constexpr int kForgetEvery = 7;
  const CaseKind& kind = GetParam();
  Random rnd(kind.seed);
  Coverage cov;
  int failures = 0;
  for (int i = 0; i < kind.cases * kCaseScale && failures < kMaxReportedFailures; ++i) {
    FitCase c;
    kind.generate(rnd, c);
    if (i % kForgetEvery == 0) sharedRows().forget();
    Outcome fast;
    Outcome plain;
    runStages<fastSearch>(c, fast);
    runStages<fitHalfWidthPlain>(c, plain);
    const std::string difference = firstDifference(fast, plain);
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "case " << i << ": " << difference << "\n  " << describe(c);
    }
    count(plain, cov);
  }

  // The generators produce what they are meant to, so the comparison above was not
  // made on nothing.
  EXPECT_GT(cov.searchCalls, 0);
  const auto expected = [&](Expect e) { return (kind.expect & e) != 0; };
  if (expected(kFlat)) {
    EXPECT_GT(cov.flatIntervals, 0);
  }
  if (expected(kWidened)) {
    EXPECT_GT(cov.widenedCases, 0);
  }
  if (expected(kFullTables)) {
    EXPECT_GT(cov.fullTables, 0);
  }
  if (expected(kLongHalves)) {
    EXPECT_GT(cov.longHalves, 0);
  }
  if (expected(kShortHalves)) {
    EXPECT_GT(cov.shortHalves, 0);
  }
  if (expected(kBothEnds)) {
    EXPECT_GT(cov.firstWidth, 0);
    EXPECT_GT(cov.lastWidth, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitProperty,
    ::testing::Values(
        CaseKind{"Stretches", stretchCase, 11, 3000,
                 kFlat | kWidened | kLongHalves | kShortHalves | kBothEnds},
        CaseKind{"ManyPeaks", manyPeaksCase, 12, 24, kFlat | kWidened | kFullTables},
        CaseKind{"WholeScale", wholeScaleCase, 13, 24, kLongHalves | kBothEnds},
        CaseKind{"Screened", screenedCase, 14, 48, kFlat | kWidened | kLongHalves}),
    [](const ::testing::TestParamInfo<CaseKind>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace histseg
