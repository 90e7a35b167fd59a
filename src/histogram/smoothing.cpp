#include "histogram/smoothing.hpp"

#include <cstdint>
#include <utility>

#include "histseg/constants.hpp"

namespace histseg {
namespace {

constexpr int kAverageReach = kAverageSpan / 2;  // levels on each side of the centre
constexpr int kMedianReach = kMedianSpan / 2;
// Selection passes needed before the middle cell of the window holds the median.
constexpr int kMedianPasses = kMedianReach + 1;

}  // namespace

// Truncating 11-level mean of the counts as they were on entry, centres 5..250.
void filtru_f11(Histogram& H) {
  Histogram HTemp;
  // A 64-bit running sum gives the same sums as adding the 11 counts afresh at each
  // centre, and cannot overflow whatever the cells hold; a mean of 32-bit values
  // always fits back into 32 bits.
  std::int64_t sum = 0;
  for (int k = 0; k < kAverageSpan - 1; ++k) sum += H[static_cast<std::size_t>(k)];
  for (int i = kAverageReach; i <= kMaxLevel - kAverageReach; ++i) {
    sum += H[static_cast<std::size_t>(i + kAverageReach)];
    HTemp[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(sum / kAverageSpan);
    sum -= H[static_cast<std::size_t>(i - kAverageReach)];
  }
  // Copied back only now: every mean is taken over the counts as they were before.
  for (int i = kAverageReach; i <= kMaxLevel - kAverageReach; ++i) {
    H[static_cast<std::size_t>(i)] = HTemp[static_cast<std::size_t>(i)];
  }
}

// 5-level median, centres 2..253, each stored before the next window is taken.
void filtru_median(Histogram& H) {
  std::int32_t HTemp[kMedianSpan];
  for (int i = kMedianReach; i <= kMaxLevel - kMedianReach; ++i) {
    for (int w = 0; w < kMedianSpan; ++w) {
      HTemp[w] = H[static_cast<std::size_t>(i - kMedianReach + w)];
    }
    // Partial selection sort: after pass j, HTemp[0..j] are the j + 1 smallest values.
    for (int j = 0; j < kMedianPasses; ++j) {
      int m = j;
      for (int k = j + 1; k < kMedianSpan; ++k) {
        if (HTemp[k] < HTemp[m]) m = k;
      }
      std::swap(HTemp[j], HTemp[m]);
    }
    // Stored at once: the windows of the next centres see this median on their left.
    H[static_cast<std::size_t>(i)] = HTemp[kMedianReach];
  }
}

}  // namespace histseg
