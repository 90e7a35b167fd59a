#include <cstddef>
#include <cstdint>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/interval_walk.hpp"
#include "intervals/intervals.hpp"

namespace histseg {
namespace {

// Levels of the centre mean below the centre level; the rest lie at and above it.
constexpr int kCentreBelow = kMeanSpan / 2;

// Sum of the truncated sixths of the six counts at first + step * i, i = 0..5. Each
// count is cut to a whole sixth before it is added, so the sum stays a whole number.
float truncatedMean(const Histogram& H, int first, int step) {
  float sum = 0.0f;
  for (int i = 0; i < kMeanSpan; ++i) {
    const std::int32_t count = H[static_cast<std::size_t>(first + step * i)];
    sum = accumulate(sum, static_cast<double>(count / kMeanSpan));
  }
  return sum;
}

// Screens the sub-interval k..prag02 and marks both its limits when its centre
// stands strictly above both edges.
ScreenedInterval screenSubInterval(Console& out, const Histogram& H, Marks& Prags, int k,
                                   int prag02) {
  const int center = (k + prag02) / 2;
  const float med_l = truncatedMean(H, k, 1);
  const float med_r = truncatedMean(H, prag02, -1);
  const float med_c = truncatedMean(H, center - kCentreBelow, 1);
  const bool marked = med_c > med_l && med_c > med_r;
  if (marked) {
    Prags[static_cast<std::size_t>(k)] = kGaussMark;
    Prags[static_cast<std::size_t>(prag02)] = kGaussMark;
  }
  trace(out, "\n\n Intrval de calcul: %d - %d ; medii: %.2f, %.2f, %.2f", k, prag02,
        static_cast<double>(med_l), static_cast<double>(med_r), static_cast<double>(med_c));
  return ScreenedInterval{k, prag02, med_l, med_r, med_c, marked};
}

}  // namespace

// Adds kGaussMark to `Prags` at the limits of every passing sub-interval; never
// removes a mark. The intervals are those of `Prags` as the call found it.
std::vector<ScreenedInterval> itervaleGauss(Console& out, const Histogram& H, Marks& Prags) {
  std::vector<ScreenedInterval> screened;
  // A sub-interval starts every kSubStep levels of an interval: the starts of all of
  // them lie at most one per interval beyond one per kSubStep levels of the scale.
  screened.reserve(static_cast<std::size_t>(intervalCount(Prags) + kLevels / kSubStep));
  forEachInterval(Prags, [&](int prag1, int prag2) {
    for (int k = prag1; k < prag2; k += kSubStep) {
      int prag02 = 0;
      if (k + kSubWidth - 1 < prag2) {
        prag02 = k + kSubWidth - 1;
      } else if (k + kSubMinWidth - 1 <= prag2) {
        // The last sub-interval stretches to the interval's upper limit.
        prag02 = prag2;
      } else {
        // Too short a tail for three six-level means to say anything.
        continue;
      }
      screened.push_back(screenSubInterval(out, H, Prags, k, prag02));
    }
  });
  return screened;
}

}  // namespace histseg
