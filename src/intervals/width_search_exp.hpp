// The exponentials of the bell, kept for a whole run (or for every image of one
// Analyser). exp(-d*d / width) depends only on the distance d from the peak and on the
// width, so every half of every peaked interval can share one evaluation of each pair.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "histseg/constants.hpp"

namespace histseg {

class ExpRows {
 public:
  ExpRows();
  ExpRows(const ExpRows&) = delete;
  ExpRows& operator=(const ExpRows&) = delete;

  // Returns the row of width `width` (kFirstWidth..kLastWidth): entry d holds
  // exp(-(d * d) / width) for d = 0..maxDistance (maxDistance < kLevels), evaluated
  // with the library exp exactly as bellModel evaluates it, so the values are the same
  // bits. Entries above maxDistance may not be there. A later call for the same width
  // with a larger maxDistance may return another place; the earlier one keeps its
  // entries 0..maxDistance until forget(). No allocation.
  const double* row(std::int32_t width, int maxDistance);

  // Forgets every row, so the following calls evaluate them again. For benchmarks that
  // measure a fresh run; the values themselves never change.
  void forget();

 private:
  struct RowSlot {
    std::uint32_t start;  // first entry in the pool (the pool has fewer than 2^32)
    std::uint16_t size;   // entries of the slot; 0 while the width has none
    std::uint16_t filled;  // leading entries that hold their value
  };
  struct FreeSlots {
    void operator()(RowSlot* slots) const;
  };

  std::unique_ptr<double[]> pool_;
  std::size_t poolUsed_ = 0;
  // Zeroed by the system, page by page as the widths reach them.
  std::unique_ptr<RowSlot[], FreeSlots> slots_;
};

}  // namespace histseg
