// Gray images of any size in memory, as the library's image entry reads them: a view
// of 8- or 16-bit samples, an optional mask, and the window that brings samples wider
// than 8 bits to the 256 gray levels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace histseg {

// `height` rows of `width` samples of `bits` bits (8 or 16, native byte order), row y
// starting `rowStride` bytes after row y - 1 (0: rows packed).
struct GrayView {
  const void* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowStride = 0;
  int bits = 8;
};

// A mask of the same width and height, one byte a pixel: a pixel is inside where its
// byte is not 0. `rowStride` bytes from one row to the next (0: rows packed).
struct MaskView {
  const std::uint8_t* data = nullptr;
  std::size_t rowStride = 0;
};

// How samples of more than 8 bits become the gray levels 1..255 (gray 0, which is in
// no class, is left to a true 0 of an 8-bit image, so that a window loses no sample).
struct SampleWindow {
  enum class Kind { Auto, Fixed, HighByte, Full };
  Kind kind = Kind::Auto;
  // Fixed: the samples lo..hi map onto 1..255, those outside clamp. Auto: lo and hi
  // are the samples at 0.01 % and 99.99 % of those counted (inside the mask), so that
  // a few hot or dead pixels move neither; Full: the smallest and largest sample.
  // Both are filled in when resolved.
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

}  // namespace histseg
