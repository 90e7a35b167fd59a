// Runs of equal samples along a row: the passes over a class map or a label image
// work a run at a time, and most of an image is long runs (the background above all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace histseg::objects::detail {

// The end of the run of row[start] that starts at `start`: the first index past it,
// at most `width`. Sixteen bytes are compared at a time, as two 64-bit words against
// the sample repeated.
template <typename T>
inline std::size_t runEnd(const T* row, std::size_t start, std::size_t width) {
  static_assert(std::is_integral_v<T> && 8 % sizeof(T) == 0);
  using U = std::make_unsigned_t<T>;
  const T value = row[start];
  constexpr std::size_t kPerWord = 8 / sizeof(T);
  std::uint64_t pattern = 0;
  for (std::size_t k = 0; k < kPerWord; ++k) {
    pattern = (pattern << (8 * sizeof(T) % 64)) | static_cast<U>(value);
  }
  std::size_t end = start + 1;
  while (end + 2 * kPerWord <= width) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, row + end, 8);
    std::memcpy(&b, row + end + kPerWord, 8);
    if (((a ^ pattern) | (b ^ pattern)) != 0) break;
    end += 2 * kPerWord;
  }
  while (end < width && row[end] == value) ++end;
  return end;
}

}  // namespace histseg::objects::detail
