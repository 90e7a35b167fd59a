#include "histogram/histogram.hpp"

#include <cstdint>

#include "histseg/constants.hpp"

namespace histseg {

// Counts from zero every time; cells off the 0..255 scale are skipped.
void calcHist(const Image& matr, Histogram& H) {
  H.fill(0);
  for (const ImageRow& row : matr) {
    for (const std::int32_t value : row) {
      // One unsigned comparison rejects negative values and values past 255 alike.
      if (static_cast<std::uint32_t>(value) < static_cast<std::uint32_t>(kLevels)) {
        ++H[static_cast<std::size_t>(value)];
      }
    }
  }
}

}  // namespace histseg
