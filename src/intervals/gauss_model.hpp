// The Gaussian model shared by the width fit and the widening, and the half error
// that the width search minimises.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "histseg/types.hpp"

namespace histseg {

// The peak of the interval from..to of H: its lowest level holding the highest count.
// Both Gaussian stages centre their bell there. Assumes 0 <= from <= to <= 255.
inline int peakLevel(const Histogram& H, int from, int to) {
  int max1 = from;
  for (int x = from; x <= to; ++x) {
    if (H[static_cast<std::size_t>(x)] > H[static_cast<std::size_t>(max1)]) max1 = x;
  }
  return max1;
}

// Modelled count at level x of a bell of height `height` centred on level `peak`:
// height * exp(-(x - peak)^2 / width), in double precision with the library exp.
inline double bellModel(std::int32_t height, int x, int peak, std::int32_t width) {
  const double d = static_cast<double>(x - peak);
  // d * d is exact here (|d| <= 255), as pow(d, 2.0) is.
  return static_cast<double>(height) * std::exp(-(d * d) / static_cast<double>(width));
}

// The count at level x minus the model: positive where the histogram is above it.
inline double bellResidual(const Histogram& H, int x, std::int32_t height, int peak,
                           std::int32_t width) {
  return static_cast<double>(H[static_cast<std::size_t>(x)]) - bellModel(height, x, peak, width);
}

// Adds one term to a single-precision running sum: the addition is done in double and
// rounded to single precision before the next one.
inline float accumulate(float sum, double term) {
  return static_cast<float>(static_cast<double>(sum) + term);
}

// Sum of the squared residuals over the levels from..to, ascending, accumulated as
// above. Assumes 0 <= from <= to <= 255 and width >= 1.
float halfError(const Histogram& H, int from, int to, int peak, std::int32_t height,
                std::int32_t width);

// Result of the search over the widths 3..7199 for one half of a peaked interval.
struct HalfFit {
  std::int32_t width;
  float error;
};

// The plain search: every width evaluated with halfError, the first kept on ties.
HalfFit fitHalfWidthPlain(const Histogram& H, int from, int to, int peak, std::int32_t height);

class ExpRows;

// The search the run uses, with the exponential rows of the run. Returns exactly what
// fitHalfWidthPlain returns.
HalfFit fitHalfWidth(ExpRows& rows, const Histogram& H, int from, int to, int peak,
                     std::int32_t height);

// A width search, so that the fit can be run with either of the two above.
using HalfWidthSearch =
    std::function<HalfFit(const Histogram& H, int from, int to, int peak, std::int32_t height)>;

}  // namespace histseg
