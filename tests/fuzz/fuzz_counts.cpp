// Fuzz target: the whole-image counts path. An arbitrary small gray image (8-bit, or
// 16-bit through an automatic, full, fixed or high-byte window) with or without a mask goes
// through Analyser::analyseImage; its counts are checked against a count of the
// harness's own, their scaling (scaledHistogram) against its rule, and the result
// against Analyser::analyseCounts on the same counts.
//
// Input layout (missing bytes read as 0):
//   byte 0     width - 1 (0..63); byte 1 height - 1 (0..63)
//   byte 2     bit 0: 16-bit samples; bits 1-2: the window (auto, fixed, high byte,
//              full);
//              bit 3: a mask; bit 4: rows padded by 5 samples
//   bytes 3-6  a fixed window's lo and hi (16-bit little-endian each)
//   then       the samples (one or two bytes each), then the mask's bytes
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/invariants.hpp"
#include "histseg/image_view.hpp"

namespace histseg::fuzz {
namespace {

// The gray level of a sample under a resolved window, as the documentation says:
// lo..hi onto 1..255 rounded to nearest (halves up), clamped outside, never 0; a
// window of one sample gives the middle gray 128; high byte v >> 8, at least 1.
int grayOf(std::uint32_t v, const SampleWindow& w) {
  if (w.kind == SampleWindow::Kind::HighByte) {
    return static_cast<int>(std::clamp<std::uint32_t>(v >> 8, 1, 255));
  }
  if (w.hi <= w.lo) return 128;
  if (v <= w.lo) return 1;
  if (v >= w.hi) return 255;
  const double exact = 1.0 + 254.0 * (v - w.lo) / (w.hi - w.lo);
  return static_cast<int>(std::floor(exact + 0.5));
}

// The window the documentation promises for the samples counted: full, their
// smallest and largest; auto, with k = ceil(N / 10 000) (but at most (N - 1) / 2, and
// none below 3 samples) left out at each end of the sorted samples.
SampleWindow resolvedByHand(std::vector<std::uint32_t> inside, SampleWindow w) {
  std::sort(inside.begin(), inside.end());
  const std::size_t n = inside.size();
  std::size_t k = 0;
  if (w.kind == SampleWindow::Kind::Auto && n >= 3) k = std::min((n + 9999) / 10000, (n - 1) / 2);
  w.lo = inside[k];
  w.hi = inside[n - 1 - k];
  w.kind = SampleWindow::Kind::Fixed;
  return w;
}

void checkScaled(const std::array<std::uint64_t, kLevels>& counts, const Histogram& scaled) {
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total += c;
  std::int64_t sum = 0;
  for (int g = 0; g < kLevels; ++g) {
    const std::uint64_t c = counts[at(g)];
    const std::uint64_t floor = c * kPixelCount / total;
    const auto s = static_cast<std::uint64_t>(scaled[at(g)]);
    HISTSEG_FUZZ_CHECK(s == floor || s == floor + 1, "gray %d: %llu scaled to %llu", g,
                       static_cast<unsigned long long>(c), static_cast<unsigned long long>(s));
    if (total == kPixelCount) HISTSEG_FUZZ_CHECK(s == c, "gray %d: counts of 28 900 changed", g);
    sum += scaled[at(g)];
  }
  HISTSEG_FUZZ_CHECK(sum == kPixelCount, "the scaled counts sum to %lld", static_cast<long long>(sum));
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  Bytes in(data, size);
  const std::size_t width = in.byte() % 64 + 1;
  const std::size_t height = in.byte() % 64 + 1;
  const std::uint8_t flags = in.byte();
  const bool wide = (flags & 1) != 0;
  SampleWindow window;
  const int kind = (flags >> 1) & 3;
  window.kind = kind == 1   ? SampleWindow::Kind::Fixed
                : kind == 2 ? SampleWindow::Kind::HighByte
                : kind == 3 ? SampleWindow::Kind::Full
                            : SampleWindow::Kind::Auto;
  const std::uint16_t lo = in.word(), hi = in.word();
  if (window.kind == SampleWindow::Kind::Fixed) {
    window.lo = std::min(lo, hi);
    window.hi = std::max<std::uint32_t>(std::max(lo, hi), window.lo + 1u);
  }
  const std::size_t stride = width + ((flags & 16) != 0 ? 5 : 0);
  std::vector<std::uint8_t> narrow(stride * height, 0);
  std::vector<std::uint16_t> samples(stride * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (wide) {
        samples[y * stride + x] = in.word();
      } else {
        narrow[y * stride + x] = in.byte();
      }
    }
  }
  std::vector<std::uint8_t> maskBytes(width * height, 1);
  const bool masked = (flags & 8) != 0;
  if (masked) {
    for (std::uint8_t& m : maskBytes) m = in.byte() & 1;
  }
  GrayView view;
  view.data = wide ? static_cast<const void*>(samples.data()) : narrow.data();
  view.width = width;
  view.height = height;
  view.rowStride = stride * (wide ? 2 : 1);
  view.bits = wide ? 16 : 8;
  const MaskView mask{maskBytes.data(), width};

  // The harness's own count: the window resolved on the samples inside the mask.
  SampleWindow expected = window;
  const bool resolved =
      window.kind == SampleWindow::Kind::Auto || window.kind == SampleWindow::Kind::Full;
  if (wide && resolved) {
    std::vector<std::uint32_t> inside;
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        if (maskBytes[y * width + x] != 0) inside.push_back(samples[y * stride + x]);
      }
    }
    if (!inside.empty()) expected = resolvedByHand(std::move(inside), window);
  }
  std::array<std::uint64_t, kLevels> own{};
  std::uint64_t inside = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (maskBytes[y * width + x] == 0) continue;
      ++inside;
      const std::uint32_t v = wide ? samples[y * stride + x] : narrow[y * stride + x];
      const int g = !wide ? static_cast<int>(v) : grayOf(v, expected);
      ++own[at(g)];
    }
  }

  Analyser analyser;
  Result result;
  std::array<std::uint64_t, kLevels> counts{};
  std::string error;
  SampleWindow used = window;
  const bool done = analyser.analyseImage(view, masked ? &mask : nullptr, used, result, &counts, error);
  HISTSEG_FUZZ_CHECK(done == (inside > 0), "analysed: %d with %llu pixels inside (%s)", done,
                     static_cast<unsigned long long>(inside), error.c_str());
  if (!done) return 0;
  if (wide && resolved) {
    HISTSEG_FUZZ_CHECK(used.lo == expected.lo && used.hi == expected.hi,
                       "window %u:%u resolved, %u:%u by hand", used.lo, used.hi, expected.lo,
                       expected.hi);
  }
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total += c;
  HISTSEG_FUZZ_CHECK(total == inside, "%llu counted, %llu inside", static_cast<unsigned long long>(total),
                     static_cast<unsigned long long>(inside));
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(counts[at(g)] == own[at(g)], "gray %d: %llu counted, %llu by hand", g,
                       static_cast<unsigned long long>(counts[at(g)]),
                       static_cast<unsigned long long>(own[at(g)]));
  }
  Histogram scaled{};
  HISTSEG_FUZZ_CHECK(scaledHistogram(counts, scaled), "no scaling of %llu pixels",
                     static_cast<unsigned long long>(total));
  checkScaled(counts, scaled);
  HISTSEG_FUZZ_CHECK(result.raw == scaled, "the analysis's histogram is not the scaled counts");
  Result again;
  HISTSEG_FUZZ_CHECK(analyser.analyseCounts(counts, again), "the counts analysed again failed");
  HISTSEG_FUZZ_CHECK(again.widenMarks == result.widenMarks && again.classes.size() == result.classes.size(),
                     "the counts analysed again differ");
  return 0;
}
