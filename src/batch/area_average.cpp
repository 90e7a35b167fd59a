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

// The `width` values of a row spread over the grid columns, each weighted by the
// units it shares with a column, into rowSums (170 of them).
template <typename T>
void columnSums(const T* values, std::int64_t width, std::vector<std::int64_t>& rowSums) {
  std::fill(rowSums.begin(), rowSums.end(), 0);
  // Walk the pixels and the cell boundaries together: a pixel either lies inside
  // the current cell or is split at its end.
  std::int64_t cell = 0;
  std::int64_t cellEnd = width;  // in units
  std::int64_t pos = 0;
  for (std::int64_t x = 0; x < width; ++x) {
    const std::int64_t v = values[x];
    const std::int64_t end = pos + kCells;
    while (pos < end) {
      const std::int64_t stop = std::min(end, cellEnd);
      rowSums[static_cast<std::size_t>(cell)] += v * (stop - pos);
      pos = stop;
      if (pos == cellEnd) {
        ++cell;
        cellEnd += width;
      }
    }
  }
}

void addToGridRow(const std::vector<std::int64_t>& rowSums, int cellRow, std::int64_t weight,
                  std::vector<std::int64_t>& sums) {
  std::int64_t* to = &sums[static_cast<std::size_t>(cellRow) * kImageCols];
  for (int j = 0; j < kImageCols; ++j) to[j] += rowSums[static_cast<std::size_t>(j)] * weight;
}

}  // namespace

AreaAverage::AreaAverage(std::int64_t width, std::int64_t height)
    : width_(width),
      height_(height),
      rowSums_(kImageCols, 0),
      sums_(static_cast<std::size_t>(kImageRows) * kImageCols, 0) {
  if (width_ < kCells) pending_.assign(static_cast<std::size_t>(width_), 0);
}

void AreaAverage::addPending(std::vector<std::int64_t>& sums,
                             std::vector<std::int64_t>& rowSums) const {
  if (pendingRow_ < 0) return;
  columnSums(pending_.data(), width_, rowSums);
  addToGridRow(rowSums, pendingRow_, 1, sums);
}

void AreaAverage::addRow(const std::uint8_t* row) {
  if (nextRow_ >= height_) return;
  if (pending_.empty()) {
    columnSums(row, width_, rowSums_);
    overlaps(nextRow_, height_, [&](int cellRow, std::int64_t weight) {
      addToGridRow(rowSums_, cellRow, weight, sums_);
    });
  } else {
    // Spreading over the columns is linear: the rows of one grid row can be summed
    // first and spread once.
    overlaps(nextRow_, height_, [&](int cellRow, std::int64_t weight) {
      if (cellRow != pendingRow_) {
        addPending(sums_, rowSums_);
        std::fill(pending_.begin(), pending_.end(), 0);
        pendingRow_ = cellRow;
      }
      for (std::size_t x = 0; x < pending_.size(); ++x) pending_[x] += row[x] * weight;
    });
  }
  ++nextRow_;
}

Image AreaAverage::result() const {
  // The rows of the last grid row (narrow images) are still pending.
  std::vector<std::int64_t> withPending;
  if (pendingRow_ >= 0) {
    withPending = sums_;
    std::vector<std::int64_t> rowSums(kImageCols, 0);
    addPending(withPending, rowSums);
  }
  const std::vector<std::int64_t>& sums = pendingRow_ >= 0 ? withPending : sums_;
  // Every cell's weights add up to W x H square units.
  const std::int64_t area = width_ * height_;
  Image out{};
  for (int i = 0; i < kImageRows; ++i) {
    for (int j = 0; j < kImageCols; ++j) {
      const std::int64_t sum = sums[static_cast<std::size_t>(i) * kImageCols + j];
      out[i][j] = static_cast<std::int32_t>((2 * sum + area) / (2 * area));
    }
  }
  return out;
}

}  // namespace histseg::batch
