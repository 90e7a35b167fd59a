#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"

namespace histseg {
namespace {

// The third value of the LEFT and RIGHT lines. It has always printed as 0 and is kept
// so that the lines keep their shape.
constexpr float kUnusedTerm = 0.0f;

std::int32_t& cellAt(Marks& Prags, int x) { return Prags[static_cast<std::size_t>(x)]; }

// The tests of one side, gathered here and handed to the record in one piece: a
// side may take a test at every level, and a vector grown one test at a time was
// most of the allocations of a run.
struct SideTests {
  std::array<LimitTest, kLevels> tests;
  std::size_t size = 0;

  void push(const LimitTest& test) { tests[size++] = test; }
  void moveTo(std::vector<LimitTest>& record) const {
    record.assign(tests.begin(), tests.begin() + static_cast<std::ptrdiff_t>(size));
  }
};

// One limit test: the bell may take level k while its residual there is smaller in
// magnitude than the distance of k from `mid`. Both values are rounded to single
// precision before they are compared, as they are printed.
bool bellReaches(Console& out, const Histogram& H, int k, int mid, std::int32_t HMax1, int max1,
                 std::int32_t b_optim, const char* side, SideTests& tests) {
  const float e_q1 = static_cast<float>(bellResidual(H, k, HMax1, max1, b_optim));
  const float e_q = static_cast<float>(k - mid);
  trace(out, "\n %s: e_q=%.2f, e_q1=%.2f, e_q2=%.2f", side, static_cast<double>(e_q),
        static_cast<double>(e_q1), static_cast<double>(kUnusedTerm));
  const bool reaches = std::fabs(e_q) > std::fabs(e_q1);
  tests.push(LimitTest{k, e_q, e_q1, reaches});
  return reaches;
}

// Widens [prag1, prag2] with the bell of width b_optim. On return prag1 and prag2 hold
// the widened limits and prag00 the first mark above the old right limit, which the
// next pair takes as its left neighbour.
void widen(Console& out, const Histogram& H, Marks& Prags, std::int32_t b_optim, int& prag1,
           int& prag2, int& prag00, WideningRecord& record) {
  const int prag01 = prag1;
  const int prag02 = prag2;
  const int max1 = peakLevel(H, prag1, prag2);
  const std::int32_t HMax1 = H[static_cast<std::size_t>(max1)];
  record.lowerBefore = prag1;
  record.upperBefore = prag2;
  record.width = b_optim;
  record.peakLevel = max1;
  record.peakCount = HMax1;
  trace(out, "\n\n prag1=%d, prag2=%d, b_optim=%i", prag1, prag2, b_optim);

  // The midpoint towards the neighbour stays where it was when the widening began.
  const int midLeft = (prag00 + prag01) / 2;
  SideTests tests;
  for (int k = prag1 - 1; k >= 0; --k) {
    if (!bellReaches(out, H, k, midLeft, HMax1, max1, b_optim, "LEFT", tests)) break;
    cellAt(Prags, k + 1) = kNoMark;
    cellAt(Prags, k) = kGaussMark;
    prag1 = k;
  }
  tests.moveTo(record.left);
  const float error_q1 = halfError(H, prag1, max1, max1, HMax1, b_optim);

  prag00 = kMaxLevel;
  for (int i = prag2 + 1; i <= kMaxLevel; ++i) {
    if (cellAt(Prags, i) != kNoMark) {
      prag00 = i;
      break;
    }
  }
  const int midRight = (prag00 + prag02) / 2;
  tests.size = 0;
  for (int k = prag2 + 1; k <= kMaxLevel; ++k) {
    if (!bellReaches(out, H, k, midRight, HMax1, max1, b_optim, "RIGHT", tests)) break;
    cellAt(Prags, k - 1) = kNoMark;
    cellAt(Prags, k) = kGaussMark;
    prag2 = k;
  }
  tests.moveTo(record.right);
  const float error_q2 = halfError(H, max1, prag2, max1, HMax1, b_optim);

  const float error_min = error_q1 + error_q2;
  record.lowerAfter = prag1;
  record.upperAfter = prag2;
  record.error = error_min;
  trace(out, "\n b_optim=%i ; error_min=%f", b_optim, static_cast<double>(error_min));
  trace(out, "\n\n prag1=%d, prag2=%d, b_optim=%i", prag1, prag2, b_optim);
}

}  // namespace

std::vector<WideningRecord> transformGauss(Console& out, const Histogram& H, Marks& Prags,
                                           const ErrorTable& /*Errors*/, const WidthTable& Bopt) {
  std::vector<WideningRecord> widenings;
  widenings.reserve(kFitTableSize);  // only pairs with a recorded width are widened
  int cc = 0;
  int prag1 = 0;
  int prag2 = 0;
  int prag00 = 0;
  int ec = 0;
  for (int j = 0; j < kLevels; ++j) {
    // Read when reached: an earlier widening may have moved or removed this mark.
    const std::int32_t cell = cellAt(Prags, j);
    if (cell == kFlatMark) {
      cc = 0;
      prag00 = j;
    } else if ((cell > kFlatMark || j == kMaxLevel) && (j > prag2 || j == 0)) {
      // j > prag2 keeps the walk off the mark a right widening has just moved ahead.
      prag1 = prag2;
      prag2 = j;
      ++cc;
    }
    if (cc == 2) {
      // Pairs and fits are counted separately, so the ordinal can outrun the table
      // or land on a width the fit never recorded; such a pair stays as it is.
      const int n = ec;
      ++ec;
      cc = 0;
      if (n < kFitTableSize && Bopt[static_cast<std::size_t>(n)] > 0) {
        WideningRecord record;
        record.tableEntry = n;
        widen(out, H, Prags, Bopt[static_cast<std::size_t>(n)], prag1, prag2, prag00, record);
        widenings.push_back(std::move(record));
      }
    }
  }
  return widenings;
}

}  // namespace histseg
