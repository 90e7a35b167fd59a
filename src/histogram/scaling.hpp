// The counts of an image of any size, or of part of one, brought to the 28 900
// pixels the analysis is made for, and the gray level of a sample wider than 8 bits.
#pragma once

#include <array>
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
// 0..255, rounded to nearest with halves up (lo -> 0, hi -> 255), outside clamped;
// a window of one sample (lo == hi) gives 128; HighByte: v >> 8.
std::uint8_t windowGray(std::uint32_t v, const SampleWindow& window);

// An Auto window resolved from the counts of 16-bit samples: lo and hi the smallest
// and largest sample counted. Fixed and HighByte windows are returned as they are.
// False for an Auto window over no sample.
bool resolveWindow(const std::array<std::uint64_t, 65536>& samples, SampleWindow& window);

}  // namespace histseg
