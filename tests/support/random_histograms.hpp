// Seeded random histograms for the tests that compare the fast width search with the
// plain one: a source that repeats on every standard library, and shapes of one
// interval lo..hi that stress the search (flat stretches where all widths tie, spikes,
// plateaus of equal maxima, peaks on or beside a limit, bells far too wide or too
// narrow for the width range, huge and tiny counts, one huge far count that swamps the
// rest). Each shape writes the counts of lo..hi only.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg::testing {

inline constexpr std::int32_t kMostPixels = kPixelCount;  // every pixel on one level

// A deterministic source that gives the same cases with every standard library (the
// engine's sequence is fixed by the standard, the distributions are not).
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Any of lo..hi.
  int between(int lo, int hi) {
    return lo + static_cast<int>(engine_() % static_cast<std::uint32_t>(hi - lo + 1));
  }
  // Any value in [0, 1).
  double unit() { return static_cast<double>(engine_()) * 0x1p-32; }
  // True with probability p.
  bool chance(double p) { return unit() < p; }

 private:
  std::mt19937 engine_;
};

// Level x of a histogram or of marks (the two are the same array type).
inline std::int32_t& at(std::array<std::int32_t, kLevels>& a, int x) {
  return a[static_cast<std::size_t>(x)];
}

// A count no histogram can exceed: value cut to 0..kMostPixels.
inline std::int32_t clampCount(double value) {
  return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(kMostPixels)));
}

// The levels lo..hi, both included.
struct Span {
  int lo;
  int hi;
};

// The highest count of s in H, 0 for an empty histogram.
inline std::int32_t highest(const Histogram& H, Span s) {
  std::int32_t top = 0;
  for (int x = s.lo; x <= s.hi; ++x) top = std::max(top, H[static_cast<std::size_t>(x)]);
  return top;
}

// Any centre within s.
inline double anyCentre(Random& rnd, Span s) { return s.lo + rnd.unit() * (s.hi - s.lo); }

// Any height up to every pixel, one in five of them tiny (up to 40).
inline double anyHeight(Random& rnd) {
  return rnd.chance(0.2) ? rnd.between(1, 40) : rnd.between(41, kMostPixels);
}

// Spreads from far below the narrowest width (3) to far above the widest (7199), spread
// evenly on a log scale.
inline double anySpread(Random& rnd) {
  return std::exp(rnd.unit() * std::log(4.0 * kLastWidth));
}

// Writes over s a bell of height `top` at `centre` with spread `spread` (model width
// units), each count moved by up to noise * top / 2 either way.
inline void bell(Histogram& H, Span s, double centre, double top, double spread, double noise,
                 Random& rnd) {
  for (int x = s.lo; x <= s.hi; ++x) {
    const double d = x - centre;
    const double wobble = noise * top * (rnd.unit() - 0.5);
    at(H, x) = clampCount(top * std::exp(-(d * d) / spread) + wobble);
  }
}

using Shape = void (*)(Histogram&, Random&, Span);

// One count on every level, zero now and then: every width gives the same error.
inline void flat(Histogram& H, Random& rnd, Span s) {
  const std::int32_t count = rnd.chance(0.3) ? 0 : rnd.between(1, kMostPixels);
  for (int x = s.lo; x <= s.hi; ++x) at(H, x) = count;
}

// Counts of 0..3 with one level far above them.
inline void spike(Histogram& H, Random& rnd, Span s) {
  const int background = rnd.between(0, 3);
  for (int x = s.lo; x <= s.hi; ++x) at(H, x) = rnd.between(0, background);
  at(H, rnd.between(s.lo, s.hi)) = rnd.between(background + 1, kMostPixels);
}

// Several neighbouring levels share the highest count; the fit takes the lowest of them.
inline void plateau(Histogram& H, Random& rnd, Span s) {
  bell(H, s, anyCentre(rnd, s), anyHeight(rnd), anySpread(rnd), 0.02, rnd);
  const int first = rnd.between(s.lo, s.hi);
  const int last = std::min(s.hi, first + rnd.between(1, 12));
  const std::int32_t top = std::max(highest(H, s), std::int32_t{1});
  for (int x = first; x <= last; ++x) at(H, x) = top;
}

// A bell centred on one limit: one half is the peak level alone, the other an exact
// flank as long as the interval.
inline void peakOnLimit(Histogram& H, Random& rnd, Span s) {
  const double centre = rnd.chance(0.5) ? s.lo : s.hi;
  bell(H, s, centre, anyHeight(rnd), anySpread(rnd), 0.0, rnd);
}

// A bell in the middle and the highest count on a limit or right beside it, so that
// one half is one or two levels long (or the interval is flat when the highest count
// sits on the limit itself).
inline void peakNearLimit(Histogram& H, Random& rnd, Span s) {
  bell(H, s, (s.lo + s.hi) / 2.0, anyHeight(rnd), anySpread(rnd), 0.05 * rnd.unit(), rnd);
  const int offset = rnd.between(0, 1);
  const int x = rnd.chance(0.5) ? std::min(s.lo + offset, s.hi) : std::max(s.hi - offset, s.lo);
  at(H, x) = std::min(highest(H, s) + rnd.between(0, 50), kMostPixels);
}

// From half the widest width to thirty times it: the least error lies high in the
// width range or past its end, where the errors keep falling up to 7199.
inline void wideBell(Histogram& H, Random& rnd, Span s) {
  const double spread = kLastWidth * (0.5 + 30.0 * rnd.unit());
  bell(H, s, anyCentre(rnd, s), anyHeight(rnd), spread, 0.01 * rnd.unit(), rnd);
}

// From far below the narrowest width to just above it: the errors keep rising from 3
// or turn right after it. Half of them without noise, so that the flanks are exact.
inline void narrowBell(Histogram& H, Random& rnd, Span s) {
  const double spread = 0.05 + 4.0 * rnd.unit();
  const double noise = rnd.chance(0.5) ? 0.0 : 0.01 * rnd.unit();
  bell(H, s, anyCentre(rnd, s), anyHeight(rnd), spread, noise, rnd);
}

// A bell of a whole width centred on a level, without noise: the least error is tiny
// and its neighbours are close.
inline void exactBell(Histogram& H, Random& rnd, Span s) {
  bell(H, s, rnd.between(s.lo, s.hi), anyHeight(rnd), rnd.between(kFirstWidth, kLastWidth),
       0.0, rnd);
}

// A bell of any spread with noise of up to 40% of its height.
inline void noisyBell(Histogram& H, Random& rnd, Span s) {
  bell(H, s, anyCentre(rnd, s), anyHeight(rnd), anySpread(rnd), 0.4 * rnd.unit(), rnd);
}

// Counts of 0..3 or counts near 28900, the two ends of the single-precision scale, most
// of the time with a raised middle so that the interval is taken for a peak.
inline void extremeCounts(Histogram& H, Random& rnd, Span s) {
  const bool huge = rnd.chance(0.5);
  for (int x = s.lo; x <= s.hi; ++x) {
    at(H, x) = huge ? kMostPixels - rnd.between(0, 400) : rnd.between(0, 3);
  }
  if (rnd.chance(0.7)) {
    const int mid = (s.lo + s.hi) / 2;
    at(H, mid) = huge ? kMostPixels : rnd.between(2, 4);
  }
}

// A huge count far from the peak, then small ones: in the left half the huge term
// comes first and the later terms fall below the resolution of the sum, so whole runs
// of widths end with the same error.
inline void swamped(Histogram& H, Random& rnd, Span s) {
  for (int x = s.lo; x <= s.hi; ++x) at(H, x) = rnd.between(0, 2);
  const int peak = rnd.between(s.lo, s.hi);
  at(H, peak) = rnd.between(3, 60);
  const int far = rnd.chance(0.5) ? s.lo : s.hi;
  if (far != peak) at(H, far) = rnd.between(kMostPixels / 2, kMostPixels);
  at(H, peak) = std::max(at(H, peak), at(H, far) + (rnd.chance(0.5) ? 0 : 1));
}

// A few pixels scattered over the stretch, counts 0..5 with the peak among them: the
// smoothed histogram of a nearly empty image. The errors of thousands of widths then
// lie within a few units in the last place of each other, and many tie.
inline void sparse(Histogram& H, Random& rnd, Span s) {
  const int most = rnd.between(1, 5);
  for (int x = s.lo; x <= s.hi; ++x) at(H, x) = rnd.chance(0.6) ? 0 : rnd.between(0, most);
}

}  // namespace histseg::testing
