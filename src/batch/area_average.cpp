#include "batch/area_average.hpp"

#include <algorithm>

#include "histseg/constants.hpp"

namespace histseg::batch {

static_assert(kImageRows == kImageCols, "the grid is square: one unit for both axes");

namespace {

constexpr std::int64_t kCells = kImageCols;

// Calls add(cell, weight) for every grid cell that pixel `index` of an axis of
// `pixels` pixels overlaps, with the overlap in units.
template <typename Add>
void overlaps(std::int64_t index, std::int64_t pixels, Add add) {
  std::int64_t begin = index * kCells;
  const std::int64_t end = begin + kCells;
  std::int64_t cell = begin / pixels;
  while (begin < end) {
    const std::int64_t cellEnd = (cell + 1) * pixels;
    const std::int64_t stop = std::min(end, cellEnd);
    add(static_cast<int>(cell), stop - begin);
    begin = stop;
    ++cell;
  }
}

}  // namespace

AreaAverage::AreaAverage(std::int64_t width, std::int64_t height)
    : width_(width),
      height_(height),
      rowSums_(kImageCols, 0),
      sums_(static_cast<std::size_t>(kImageRows) * kImageCols, 0) {}

void AreaAverage::addRow(const std::uint8_t* row) {
  if (nextRow_ >= height_) return;
  std::fill(rowSums_.begin(), rowSums_.end(), 0);
  // Walk the pixels and the cell boundaries together: a pixel either lies inside
  // the current cell or is split at its end.
  std::int64_t cell = 0;
  std::int64_t cellEnd = width_;  // in units
  std::int64_t pos = 0;
  for (std::int64_t x = 0; x < width_; ++x) {
    const std::int64_t v = row[x];
    const std::int64_t end = pos + kCells;
    while (pos < end) {
      const std::int64_t stop = std::min(end, cellEnd);
      rowSums_[static_cast<std::size_t>(cell)] += v * (stop - pos);
      pos = stop;
      if (pos == cellEnd) {
        ++cell;
        cellEnd += width_;
      }
    }
  }
  overlaps(nextRow_, height_, [&](int cellRow, std::int64_t weight) {
    std::int64_t* sums = &sums_[static_cast<std::size_t>(cellRow) * kImageCols];
    for (int j = 0; j < kImageCols; ++j) sums[j] += rowSums_[static_cast<std::size_t>(j)] * weight;
  });
  ++nextRow_;
}

Image AreaAverage::result() const {
  // Every cell's weights add up to W x H square units.
  const std::int64_t area = width_ * height_;
  Image out{};
  for (int i = 0; i < kImageRows; ++i) {
    for (int j = 0; j < kImageCols; ++j) {
      const std::int64_t sum = sums_[static_cast<std::size_t>(i) * kImageCols + j];
      out[i][j] = static_cast<std::int32_t>((2 * sum + area) / (2 * area));
    }
  }
  return out;
}

}  // namespace histseg::batch
