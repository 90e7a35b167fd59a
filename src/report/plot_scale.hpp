// Mapping of data values to plot coordinates, and the choice of the count axis.
#pragma once

namespace histseg::report {

// An affine map from the data interval [domainLow, domainHigh] onto the coordinate
// interval [rangeLow, rangeHigh]. The range may run backwards (SVG y grows downwards,
// so a count axis maps 0 to the bottom of the plot). A degenerate domain maps every
// value to rangeLow.
class LinearScale {
 public:
  LinearScale(double domainLow, double domainHigh, double rangeLow, double rangeHigh)
      : domainLow_(domainLow),
        domainHigh_(domainHigh),
        rangeLow_(rangeLow),
        rangeHigh_(rangeHigh) {}

  // The coordinate of `value`; values outside the domain extrapolate linearly.
  double operator()(double value) const {
    const double span = domainHigh_ - domainLow_;
    if (span == 0.0) return rangeLow_;
    return rangeLow_ + (value - domainLow_) * (rangeHigh_ - rangeLow_) / span;
  }

 private:
  double domainLow_;
  double domainHigh_;
  double rangeLow_;
  double rangeHigh_;
};

// A count axis from 0 to `top` in steps of `step`, where `step` is 1, 2 or 5 times a
// power of ten (at least 1, since counts are integers) and `top` a multiple of it.
struct CountAxis {
  long top;
  long step;
};

// The smallest such step that covers `maxCount` in at most `maxSteps` steps, and the
// smallest multiple of it at or above `maxCount`. A maximum of 0 or less (an empty
// histogram) gives the axis 0..1 in one step, so the plot never divides by zero.
// Assumes maxSteps >= 1.
CountAxis countAxis(long maxCount, int maxSteps);

}  // namespace histseg::report
