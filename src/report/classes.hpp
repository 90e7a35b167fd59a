// The classes of the levelled image: the gray range, class level and size of each.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg::report {

struct ClassRow {
  int ordinal = 0;         // 1 for the first class
  int firstGray = 0;       // both limits belong to the class
  int lastGray = 0;        // a closing level
  std::int32_t level = 0;  // class level, 25 * ordinal
  long pixels = 0;         // pixels of the levelled image holding `level`
  double share = 0.0;      // pixels / 28 900, 0..1
};

struct ClassTable {
  std::vector<ClassRow> rows;  // ascending gray order
  long unclassified = 0;       // pixels that hold no class level (gray 0, out of range)
  double unclassifiedShare = 0.0;
};

// The classes that the levelling makes of `Prags`: a new class ends at every level
// 1..255 whose cell is nonzero and at 255, the first starts at gray 1, class n has
// level 25 * n. The pixel counts come from `levelled`, the image that the levelling
// produced, not from the input image.
ClassTable classTable(const Marks& Prags, const Image& levelled);

// The same classes with the pixel counts of an image of any size: `grays` holds the
// pixels of every gray level (inside the mask), gray 0 in no class; shares are of
// their sum.
ClassTable classTable(const Marks& Prags, const std::array<std::uint64_t, kLevels>& grays);

}  // namespace histseg::report
