#include "imageio/area_average.hpp"

#include <algorithm>

#include "histseg/constants.hpp"

namespace histseg::imageio {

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
// units it shares with a column, into rowSums (170 of them). Column j covers units
// [width j, width j + width): part of its first and of its last pixel, and whole
// pixels (170 units each) between them.
template <typename T>
void columnSums(const T* values, std::int64_t width, std::vector<std::int64_t>& rowSums) {
  for (std::int64_t j = 0; j < kCells; ++j) {
    const std::int64_t begin = width * j;
    const std::int64_t end = begin + width;
    const std::int64_t first = begin / kCells;
    const std::int64_t last = (end - 1) / kCells;
    std::int64_t sum = 0;
    if (first == last) {
      sum = static_cast<std::int64_t>(values[first]) * (end - begin);
    } else {
      std::int64_t whole = 0;
      for (std::int64_t x = first + 1; x < last; ++x) whole += values[x];
      sum = static_cast<std::int64_t>(values[first]) * ((first + 1) * kCells - begin) +
            static_cast<std::int64_t>(values[last]) * (end - last * kCells) + whole * kCells;
    }
    rowSums[static_cast<std::size_t>(j)] = sum;
  }
}

// to[x] += from[x] * weight, for a weight of at most 170 (a pixel's units): the
// product fits 16 bits. The loop is shaped for the compiler to vectorise at -O2:
// 16-bit products (one instruction where 32-bit ones take five without SSE4.1),
// blocks of a fixed 16 (GCC's cheapest cost model takes no loop that needs a scalar
// remainder), and pointers declared apart (a byte pointer may alias anything).
void addWeighted(const std::uint8_t* __restrict from, std::uint16_t weight,
                 std::uint32_t* __restrict to, std::size_t n) {
  constexpr std::size_t kBlock = 16;
  const auto product = [weight](std::uint8_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) * weight);
  };
  std::size_t x = 0;
  for (; x + kBlock <= n; x += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) to[x + k] += product(from[x + k]);
  }
  for (; x < n; ++x) to[x] += product(from[x]);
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
      sums_(static_cast<std::size_t>(kImageRows) * kImageCols, 0),
      pending_(static_cast<std::size_t>(width), 0) {}

void AreaAverage::addPending(std::vector<std::int64_t>& sums,
                             std::vector<std::int64_t>& rowSums) const {
  if (pendingRow_ < 0) return;
  columnSums(pending_.data(), width_, rowSums);
  addToGridRow(rowSums, pendingRow_, 1, sums);
}

void AreaAverage::addRow(const std::uint8_t* row) {
  if (nextRow_ >= height_) return;
  // Spreading over the columns is linear: the rows of one grid row are summed
  // first, column by column, and spread once. The sums stay within 32 bits: they
  // are spread early should the weights added reach kMaxPendingWeight.
  overlaps(nextRow_, height_, [&](int cellRow, std::int64_t weight) {
    if (cellRow != pendingRow_ || pendingWeight_ + weight > kMaxPendingWeight) {
      addPending(sums_, rowSums_);
      std::fill(pending_.begin(), pending_.end(), 0);
      pendingRow_ = cellRow;
      pendingWeight_ = 0;
    }
    pendingWeight_ += weight;
    addWeighted(row, static_cast<std::uint16_t>(weight), pending_.data(), pending_.size());
  });
  ++nextRow_;
}

Image AreaAverage::result() const {
  // The rows of the last grid row are still pending.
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

}  // namespace histseg::imageio
