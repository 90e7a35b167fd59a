#include <cstddef>
#include <cstdint>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/interval_walk.hpp"
#include "intervals/intervals.hpp"

namespace histseg {
namespace {

std::int32_t countAt(const Histogram& H, int x) { return H[static_cast<std::size_t>(x)]; }

// Sum of the squared distances from `center` over the interval: what a flat,
// featureless stretch of the histogram would cost. Printed for comparison only.
long uniformError(int prag1, int prag2, int center) {
  long sum = 0;
  for (int x = prag1; x <= prag2; ++x) sum += static_cast<long>(x - center) * (x - center);
  return sum;
}

// Traces one interval and, when its centre stands above both limits, fits its width,
// records it while the tables have room and marks both limits as Gauss limits. The
// limits are marked even past the last table entry so that the levelling still sees
// every peak; the widening leaves every pair past the table's end as it is.
FitRecord fitInterval(Console& out, const Histogram& H, Marks& Prags, ErrorTable& Errors,
                      WidthTable& Bs, const HalfWidthSearch& search, int& ec, int prag1,
                      int prag2) {
  FitRecord fit;
  fit.lower = prag1;
  fit.upper = prag2;
  fit.center = (prag1 + prag2) / 2;
  fit.centerCount = countAt(H, fit.center);
  fit.lowerCount = countAt(H, prag1);
  fit.upperCount = countAt(H, prag2);
  fit.uniformError = uniformError(prag1, prag2, fit.center);
  fit.uniformWidth = (prag2 - prag1) * (prag2 - prag1) / kUniformSpreadDivisor;
  trace(out, "\n\n Interval de calcul: %d - %d ; center is %d with value %d; limits values: %d , %d",
        prag1, prag2, fit.center, fit.centerCount, fit.lowerCount, fit.upperCount);
  trace(out, "\n for UN error_un= %li, b_un=%i", fit.uniformError, fit.uniformWidth);

  if (!(fit.centerCount > fit.lowerCount && fit.centerCount > fit.upperCount)) {
    trace(out, "\nThe interval represents UN\n\n");
    return fit;
  }
  fit.peaked = true;

  const int max1 = peakLevel(H, prag1, prag2);
  const std::int32_t A = countAt(H, max1);
  fit.peakLevel = max1;
  fit.peakCount = A;
  trace(out, "\n maxim: %d in %d", A, max1);

  // The peak level belongs to both halves; its residual is 0 whatever the width.
  const HalfFit left = search(H, prag1, max1, max1, A);
  fit.width1 = left.width;
  fit.error1 = left.error;
  trace(out, "\n b_optim1=%i ; error_min1=%.2f", left.width, static_cast<double>(left.error));
  const HalfFit right = search(H, max1, prag2, max1, A);
  fit.width2 = right.width;
  fit.error2 = right.error;
  trace(out, "\n b_optim2=%i ; error_min2=%f", right.width, static_cast<double>(right.error));

  const std::int32_t b_optim = (left.width + right.width) / 2;
  const float error_q1 = halfError(H, prag1, max1, max1, A, b_optim);
  const float error_q2 = halfError(H, max1, prag2, max1, A, b_optim);
  // One single-precision addition: the same as adding in double and rounding once.
  const float error_min = error_q1 + error_q2;
  fit.width = b_optim;
  fit.error = error_min;
  trace(out, "\n b_optim=%i ; error_min=%f", b_optim, static_cast<double>(error_min));

  if (ec < kFitTableSize) {
    Errors[static_cast<std::size_t>(ec)] = error_min;
    Bs[static_cast<std::size_t>(ec)] = b_optim;
    fit.tableEntry = ec;
    ++ec;
  }
  Prags[static_cast<std::size_t>(prag1)] = kGaussMark;
  Prags[static_cast<std::size_t>(prag2)] = kGaussMark;
  return fit;
}

}  // namespace

std::vector<FitRecord> gaussCalc1With(Console& out, const Histogram& H, Marks& Prags,
                                      ErrorTable& Errors, WidthTable& Bs,
                                      const HalfWidthSearch& search) {
  std::vector<FitRecord> fits;
  fits.reserve(static_cast<std::size_t>(intervalCount(Prags)));
  int ec = 0;
  forEachInterval(Prags, [&](int prag1, int prag2) {
    fits.push_back(fitInterval(out, H, Prags, Errors, Bs, search, ec, prag1, prag2));
  });
  return fits;
}

std::vector<FitRecord> gaussCalc1(Console& out, ExpRows& rows, const Histogram& H, Marks& Prags,
                                  ErrorTable& Errors, WidthTable& Bs) {
  const HalfWidthSearch search = [&rows](const Histogram& h, int from, int to, int peak,
                                         std::int32_t height) {
    return fitHalfWidth(rows, h, from, to, peak, height);
  };
  return gaussCalc1With(out, H, Prags, Errors, Bs, search);
}

}  // namespace histseg
