#include "histogram/scaling.hpp"

#include <algorithm>
#include <limits>

namespace histseg {

bool scaleCounts(const WideCounts& counts, Histogram& scaled) {
  constexpr std::uint64_t target = kPixelCount;
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) {
    if (c > std::numeric_limits<std::uint64_t>::max() - total) return false;
    total += c;
  }
  if (total == 0 || total > std::numeric_limits<std::uint64_t>::max() / target) return false;
  if (total == target) {
    for (int g = 0; g < kLevels; ++g) scaled[g] = static_cast<std::int32_t>(counts[g]);
    return true;
  }
  // floor(c * T / N) exactly: c = q N + r gives q T + floor(r T / N), and r T < N T
  // fits since N T does.
  std::array<std::uint64_t, kLevels> remainder{};
  std::uint64_t given = 0;
  for (int g = 0; g < kLevels; ++g) {
    const std::uint64_t q = counts[g] / total, r = counts[g] % total;
    const std::uint64_t units = q * target + r * target / total;
    remainder[g] = r * target % total;
    scaled[g] = static_cast<std::int32_t>(units);
    given += units;
  }
  // The fractional parts add up to the units still to give, each below one, so that
  // many levels at least have a remainder above zero.
  std::array<int, kLevels> order{};
  for (int g = 0; g < kLevels; ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return remainder[a] > remainder[b]; });
  for (std::uint64_t k = 0; given + k < target; ++k) ++scaled[order[k]];
  return true;
}

std::uint8_t windowGray(std::uint32_t v, const SampleWindow& window) {
  if (window.kind == SampleWindow::Kind::HighByte) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(v >> 8, 255));
  }
  // A window of one sample (an image of one value) has nothing to stretch: the
  // middle gray, so that the image keeps a class.
  if (window.hi <= window.lo) return 128;
  if (v <= window.lo) return 0;
  if (v >= window.hi) return 255;
  // round(255 (v - lo) / (hi - lo)) with halves up, in integers.
  const std::uint64_t span = window.hi - window.lo;
  return static_cast<std::uint8_t>((2 * 255 * std::uint64_t{v - window.lo} + span) / (2 * span));
}

bool resolveWindow(const std::array<std::uint64_t, 65536>& samples, SampleWindow& window) {
  if (window.kind != SampleWindow::Kind::Auto) return true;
  std::size_t lo = 0;
  while (lo < samples.size() && samples[lo] == 0) ++lo;
  if (lo == samples.size()) return false;
  std::size_t hi = samples.size() - 1;
  while (samples[hi] == 0) --hi;
  window.lo = static_cast<std::uint32_t>(lo);
  window.hi = static_cast<std::uint32_t>(hi);
  return true;
}

}  // namespace histseg
