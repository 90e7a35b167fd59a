#include "intervals/width_search_exp.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "histseg/constants.hpp"

namespace histseg {
namespace {

using ExpRowCells = std::array<double, kLevels>;

// 7197 rows of 256 doubles (about 14.7 MB of zero-initialised static storage). A row
// is written only when a search first needs that width, so the pages of the rows a
// run never visits are never touched and cost no memory.
std::array<ExpRowCells, kWidthCount> rows;

// Number of leading entries of each row that hold their value. Rows are filled as a
// prefix (d = 0, 1, ...) because every half asks for all distances up to its widest.
std::array<int, kWidthCount> filledCount{};

}  // namespace

const double* expRow(std::int32_t width, int maxDistance) {
  const auto index = static_cast<std::size_t>(width - kFirstWidth);
  ExpRowCells& row = rows[index];
  int& filled = filledCount[index];
  for (int d = filled; d <= maxDistance; ++d) {
    // The same expression as bellModel: d * d is exact, the division and the library
    // exp are then evaluated on the same doubles.
    const double distance = static_cast<double>(d);
    row[static_cast<std::size_t>(d)] =
        std::exp(-(distance * distance) / static_cast<double>(width));
  }
  if (maxDistance >= filled) filled = maxDistance + 1;
  return row.data();
}

void forgetExpRows() { filledCount.fill(0); }

}  // namespace histseg
