// A small deterministic picture for whole runs: a bright background with two darker
// blobs, so that every stage of the analysis has something to work on.
#pragma once

#include <string>

#include "histseg/types.hpp"

namespace histseg::testing {

// Returns the image as input text, one value per line; fills `values` when given.
inline std::string fixtureImage(Image* values = nullptr) {
  std::string text;
  for (int r = 0; r < kImageRows; ++r) {
    for (int c = 0; c < kImageCols; ++c) {
      const int d1 = (r - 50) * (r - 50) + (c - 60) * (c - 60);
      const int d2 = (r - 120) * (r - 120) + (c - 110) * (c - 110);
      int v = 200 + (r * 7 + c * 13) % 21;
      if (d1 < 900) v = 90 + (r + c) % 15;
      if (d2 < 1600) v = 140 + (r * c) % 11;
      if (values != nullptr) (*values)[r][c] = v;
      text += std::to_string(v) + "\n";
    }
  }
  return text;
}

}  // namespace histseg::testing
