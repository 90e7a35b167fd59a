// Fuzz target: the whole-image counts path. An arbitrary small gray image (8-bit, or
// 16-bit through an automatic, fixed or high-byte window) with or without a mask goes
// through Analyser::analyseImage; its counts are checked against a count of the
// harness's own, their scaling (scaledHistogram) against its rule, and the result
// against Analyser::analyseCounts on the same counts.
//
// Input layout (missing bytes read as 0):
//   byte 0     width - 1 (0..63); byte 1 height - 1 (0..63)
//   byte 2     bit 0: 16-bit samples; bits 1-2: the window (auto, fixed, high byte);
//              bit 3: a mask; bit 4: rows padded by 5 samples
//   bytes 3-6  a fixed window's lo and hi (16-bit little-endian each)
//   then       the samples (one or two bytes each), then the mask's bytes
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/invariants.hpp"
#include "histseg/image_view.hpp"

namespace histseg::fuzz {
namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The gray level of a sample under a resolved window, as the documentation says:
// lo..hi onto 0..255 rounded to nearest, clamped outside; high byte v >> 8.
int grayOf(std::uint32_t v, const SampleWindow& w) {
  if (w.kind == SampleWindow::Kind::HighByte) return static_cast<int>(std::min<std::uint32_t>(v >> 8, 255));
  if (v <= w.lo) return 0;
  if (v >= w.hi) return 255;
  return static_cast<int>((static_cast<std::uint64_t>(v - w.lo) * 255 * 2 + (w.hi - w.lo)) /
                          (2 * static_cast<std::uint64_t>(w.hi - w.lo)));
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
  window.kind = kind == 1 ? SampleWindow::Kind::Fixed : kind == 2 ? SampleWindow::Kind::HighByte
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
  if (wide && window.kind == SampleWindow::Kind::Auto) {
    std::uint32_t smallest = 65535, largest = 0;
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        if (maskBytes[y * width + x] == 0) continue;
        smallest = std::min<std::uint32_t>(smallest, samples[y * stride + x]);
        largest = std::max<std::uint32_t>(largest, samples[y * stride + x]);
      }
    }
    expected.lo = smallest;
    expected.hi = largest;
  }
  std::array<std::uint64_t, kLevels> own{};
  std::uint64_t inside = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (maskBytes[y * width + x] == 0) continue;
      ++inside;
      const std::uint32_t v = wide ? samples[y * stride + x] : narrow[y * stride + x];
      SampleWindow w = expected;
      if (w.kind == SampleWindow::Kind::Auto) w.kind = SampleWindow::Kind::Fixed;
      // A window of one sample stretches nothing: the middle gray.
      const int g = !wide ? static_cast<int>(v) : w.kind == SampleWindow::Kind::Fixed && w.hi <= w.lo ? 128
                                                                                                       : grayOf(v, w);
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
