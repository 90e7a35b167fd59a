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
  // many levels at least have a remainder above zero. They go to the levels first in
  // the order of larger remainder, then lower gray: the set of the first `left` in
  // that order, which a selection finds without sorting all 256 (a sort and its
  // buffer were a fifth of the analysis from counts).
  const auto left = static_cast<std::ptrdiff_t>(target - given);
  if (left == 0) return true;
  std::array<std::uint8_t, kLevels> order{};
  for (int g = 0; g < kLevels; ++g) order[g] = static_cast<std::uint8_t>(g);
  std::nth_element(order.begin(), order.begin() + (left - 1), order.end(),
                   [&](std::uint8_t a, std::uint8_t b) {
                     return remainder[a] != remainder[b] ? remainder[a] > remainder[b] : a < b;
                   });
  for (std::ptrdiff_t k = 0; k < left; ++k) ++scaled[order[static_cast<std::size_t>(k)]];
  return true;
}

std::uint8_t windowGray(std::uint32_t v, const SampleWindow& window) {
  if (window.kind == SampleWindow::Kind::HighByte) {
    return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(v >> 8, 1, 255));
  }
  // A window of one sample (an image of one value) has nothing to stretch: the
  // middle gray, so that the image keeps a class.
  if (window.hi <= window.lo) return 128;
  if (v <= window.lo) return 1;
  if (v >= window.hi) return 255;
  // 1 + round(254 (v - lo) / (hi - lo)) with halves up, in integers.
  const std::uint64_t span = window.hi - window.lo;
  return static_cast<std::uint8_t>(1 + (2 * 254 * std::uint64_t{v - window.lo} + span) / (2 * span));
}

std::uint64_t windowTrim(std::uint64_t samples) {
  if (samples < 3) return 0;
  constexpr std::uint64_t kPerSample = 10000;  // 0.01 % at each end
  return std::min(samples / kPerSample + (samples % kPerSample != 0 ? 1 : 0), (samples - 1) / 2);
}

bool resolveWindow(const std::array<std::uint64_t, 65536>& samples, SampleWindow& window) {
  return resolveWindow(samples.data(), samples.size(), window);
}

bool resolveWindow(const std::uint64_t* samples, std::size_t used, SampleWindow& window) {
  if (window.kind != SampleWindow::Kind::Auto && window.kind != SampleWindow::Kind::Full) {
    return true;
  }
  std::uint64_t total = 0;
  for (std::size_t v = 0; v < used; ++v) total += samples[v];
  if (total == 0) return false;
  const std::uint64_t trim = window.kind == SampleWindow::Kind::Auto ? windowTrim(total) : 0;
  // The sample of rank r: the first whose running count passes r.
  const auto sampleOfRank = [samples, used](std::uint64_t rank) {
    std::uint64_t seen = 0;
    std::size_t v = 0;
    for (; v + 1 < used; ++v) {
      seen += samples[v];
      if (seen > rank) break;
    }
    return static_cast<std::uint32_t>(v);
  };
  window.lo = sampleOfRank(trim);
  window.hi = sampleOfRank(total - 1 - trim);
  return true;
}

}  // namespace histseg
