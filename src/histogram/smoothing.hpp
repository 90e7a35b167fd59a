// Smoothing filters applied in place to a histogram.
#pragma once

#include "histseg/types.hpp"

namespace histseg {

// Moving average over 11 levels, truncating: rewrites cells 5..250 from the counts
// as they were before the call; cells 0..4 and 251..255 stay as they are.
void filtru_f11(Histogram& H);

// Running median over 5 levels for centres 2..253 in ascending order; each median is
// stored at once, so later windows see the filtered values to their left. Cells 0,
// 1, 254 and 255 stay as they are.
void filtru_median(Histogram& H);

}  // namespace histseg
