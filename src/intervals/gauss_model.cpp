#include "intervals/gauss_model.hpp"

#include "histseg/constants.hpp"

namespace histseg {

// Squared residuals summed from `from` up to `to`. The order is part of the result:
// the sum is rounded to single precision after every term, so small terms that come
// after a large one can vanish.
float halfError(const Histogram& H, int from, int to, int peak, std::int32_t height,
                std::int32_t width) {
  float sum = 0.0f;
  for (int x = from; x <= to; ++x) {
    const double r = bellResidual(H, x, height, peak, width);
    // r * r is the correctly rounded square, the value pow(r, 2.0) stands for.
    sum = accumulate(sum, r * r);
  }
  return sum;
}

// Tries every width; no early stop, because the single-precision error need not fall
// and rise monotonically around its minimum. Only a strictly smaller error replaces
// the best so far, so among equal errors the smallest width stays.
HalfFit fitHalfWidthPlain(const Histogram& H, int from, int to, int peak, std::int32_t height) {
  HalfFit best{kFirstWidth, halfError(H, from, to, peak, height, kFirstWidth)};
  for (std::int32_t width = kFirstWidth + 1; width <= kLastWidth; ++width) {
    const float error = halfError(H, from, to, peak, height, width);
    if (error < best.error) best = HalfFit{width, error};
  }
  return best;
}

}  // namespace histseg
