// Bringing a gray image of any size to the 170 x 170 grid of the analysis by area
// averaging.
//
// The rule: the image (W x H pixels) and the grid are laid over the same rectangle,
// so every grid cell covers W/170 pixel columns and H/170 pixel rows, fractions
// included, whether the image is larger or smaller than the grid. A cell's gray is
// the mean of the image's grays over the cell, every pixel weighted by the area it
// shares with the cell, rounded to the nearest integer with halves rounded up.
// The arithmetic is exact: in units of 1/170 pixel, pixel x spans [170 x, 170 x + 170)
// and cell j spans [W j, W j + W); the weights are integer overlaps and the rounding
// is one integer division. A 170 x 170 image comes out pixel for pixel.
//
// Rows are fed top to bottom, one at a time, so an image of any size is averaged
// with memory for the 170 x 170 sums and one sum per pixel column. The rows are
// summed at the image's own width, weighted, until the next grid row begins, and
// spread over the columns once per grid row: a pixel costs one multiplication and
// one addition (in 32 bits, which the compiler vectorises), and a 1 x 1 000 000
// image a million of each, not 170 times as many.
#pragma once

#include <cstdint>
#include <vector>

#include "histseg/types.hpp"

namespace histseg::imageio {

class AreaAverage {
 public:
  // width, height >= 1. The sums are 64-bit: an image of up to 2^52 pixels.
  AreaAverage(std::int64_t width, std::int64_t height);

  // Adds the next row (`width` gray values). Rows past the height are ignored.
  void addRow(const std::uint8_t* row);

  // The grid, once all rows have been added (missing rows count as black).
  Image result() const;

 private:
  // Adds the pending sums to their grid row of `sums`.
  void addPending(std::vector<std::int64_t>& sums, std::vector<std::int64_t>& rowSums) const;

  // Weights a pending sum may take before it is spread: 255 times as much fits in
  // 32 bits. One grid row takes max(height, 170) units, so only images taller than
  // 16 843 009 rows ever reach it.
  static constexpr std::int64_t kMaxPendingWeight = 0xFFFFFFFF / 255;

  std::int64_t width_;
  std::int64_t height_;
  std::int64_t nextRow_ = 0;
  std::vector<std::int64_t> rowSums_;  // one per grid column, for the current row
  std::vector<std::int64_t> sums_;     // 170 x 170, row-major
  // The weighted sum of the rows added since grid row pendingRow_ began (or since
  // its sums were last spread), one per image column, and the weights they took.
  std::vector<std::uint32_t> pending_;
  int pendingRow_ = -1;
  std::int64_t pendingWeight_ = 0;
};

}  // namespace histseg::imageio
