// The exponentials of the bell, kept for the whole run. exp(-d*d / width) depends
// only on the distance d from the peak and on the width, so every half of every
// peaked interval can share one evaluation of each pair.
#pragma once

#include <cstdint>

namespace histseg {

// Returns the row of width `width` (kFirstWidth..kLastWidth): entry d holds
// exp(-(d * d) / width) for d = 0..maxDistance (maxDistance < kLevels), evaluated with
// the library exp exactly as bellModel evaluates it, so the values are the same bits.
// Entries above maxDistance may not be there. A later call for the same width with a
// larger maxDistance may return another place; the earlier one keeps its entries
// 0..maxDistance until forgetExpRows. No allocation.
const double* expRow(std::int32_t width, int maxDistance);

// Forgets every row, so the following calls evaluate them again. For benchmarks that
// measure a fresh run; the values themselves never change.
void forgetExpRows();

}  // namespace histseg
