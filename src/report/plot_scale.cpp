#include "report/plot_scale.hpp"

#include <array>

namespace histseg::report {

CountAxis countAxis(long maxCount, int maxSteps) {
  if (maxCount <= 0) return {1, 1};
  // Integer arithmetic throughout: the axis labels must be the exact counts.
  static constexpr std::array<long, 3> kMantissas{1, 2, 5};
  constexpr long kDecade = 10;
  for (long power = 1;; power *= kDecade) {
    for (const long mantissa : kMantissas) {
      const long step = mantissa * power;
      const long steps = (maxCount + step - 1) / step;
      if (steps <= maxSteps) return {steps * step, step};
    }
  }
}

}  // namespace histseg::report
