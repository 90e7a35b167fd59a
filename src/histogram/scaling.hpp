// The counts of an image of any size, or of part of one, brought to the 28 900
// pixels the analysis is made for, and the gray level of a sample wider than 8 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "histseg/image_view.hpp"
#include "histseg/types.hpp"

namespace histseg {

using WideCounts = std::array<std::uint64_t, kLevels>;

// `counts` scaled to sum to exactly kPixelCount: each count times 28 900 / N (N the
// sum of the counts), rounded down, then one more unit to each of the levels with
// the largest remainders (the lower gray first on a tie) until the sum is 28 900.
// Counts that already sum to 28 900 are left as they are. False when N is 0 or too
// large for the exact arithmetic (above 2^64 / 28 900, some 6 * 10^14 pixels).
bool scaleCounts(const WideCounts& counts, Histogram& scaled);

// The gray of sample `v` under a resolved window: lo..hi mapped linearly onto
// 1..255, 1 + round(254 (v - lo) / (hi - lo)) with halves up (lo -> 1, hi -> 255),
// outside clamped; a window of one sample (lo == hi) gives 128; HighByte: v >> 8, at
// least 1. Never 0: gray 0 is in no class, and no sample is to be lost by a window.
std::uint8_t windowGray(std::uint32_t v, const SampleWindow& window);

// Of N samples counted, an automatic window leaves ceil(N / 10 000) out at each end
// (0.01 %, at least one), but never so many that fewer than one or two remain.
std::uint64_t windowTrim(std::uint64_t samples);

// An Auto or Full window resolved from the counts of 16-bit samples. Full: lo and hi
// the smallest and largest sample counted. Auto: with k = windowTrim(N), lo the
// sample of rank k and hi that of rank N - 1 - k (ranks from 0, ascending), so that k
// hot or dead pixels change neither. Fixed and HighByte windows are returned as they
// are. False for an Auto or Full window over no sample.
bool resolveWindow(const std::array<std::uint64_t, 65536>& samples, SampleWindow& window);

// The same from the counts of the samples 0..used - 1 (used 1..65536), every larger
// sample known to be uncounted: an image of 12-bit samples reads 4096 counts, not
// 65536.
bool resolveWindow(const std::uint64_t* samples, std::size_t used, SampleWindow& window);

}  // namespace histseg
