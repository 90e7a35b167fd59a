// The refined class limits: an optional step after a finished analysis that moves
// each limit next to a fitted bell to where that bell stops explaining the
// histogram. The analysis itself never calls it.
#pragma once

#include <vector>

#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg {

// The limits `limits` (a mark array, as Result::widenMarks) refined on `smoothed`
// (the histogram the bells were fitted to) with the bells of the peaked records of
// `fits`. A class holds the bell whose peak lies in it (the highest, when several
// do). Each limit between two classes, taken in ascending order, moves:
// - between two bells, to the last level above the left peak where the left bell's
//   model is at least the right one's (compared as logarithms, so that bells far
//   apart still meet where they should);
// - beside one bell, walking from its peak towards the other class: the bell explains
//   a level whose smoothed count is at most twice its model; the first level with a
//   count that it does not explain belongs to the neighbour, the last explained level
//   with a count before it to the bell, and the limit goes halfway between the two
//   (the lower on a tie). When the bell explains every count up to the neighbour's
//   far end, the limit goes as far as it may;
// - beside no bell, nowhere.
// A limit stays above the refined limit before it and below the limit after it, so
// the classes keep their number (a class may be left without counts) and their
// levels. Marks at gray 0 and 255 stay. Pure: touches nothing else.
Marks refineLimits(const Histogram& smoothed, const std::vector<FitRecord>& fits,
                   const Marks& limits);

}  // namespace histseg
