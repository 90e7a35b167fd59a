// The walk over the intervals between marks, shared by the screening and the fit so
// that both cut the gray scale in exactly the same places.
#pragma once

#include <cstddef>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg {

// Calls visit(lower, upper) once for every interval between marks, in ascending
// order. Levels 1..255 are visited in turn; a level whose cell is above kNoMark, and
// level 255 in any case, closes the interval that began at the previous closing level
// (level 0 for the first). Both limits belong to the interval. Each cell is read only
// when the walk reaches its level, so `visit` may write marks at or below `upper`
// without changing the intervals that follow.
template <class F>
void forEachInterval(const Marks& Prags, F&& visit) {
  int lower = 0;
  for (int j = 1; j < kLevels; ++j) {
    if (Prags[static_cast<std::size_t>(j)] > kNoMark || j == kMaxLevel) {
      visit(lower, j);
      lower = j;
    }
  }
}

// The number of intervals forEachInterval visits, for sizing what a stage collects
// of them: marks `visit` writes at or below its upper limit do not change it.
inline int intervalCount(const Marks& Prags) {
  int count = 1;  // level 255 closes the last interval
  for (int j = 1; j < kMaxLevel; ++j) count += Prags[static_cast<std::size_t>(j)] > kNoMark ? 1 : 0;
  return count;
}

}  // namespace histseg
