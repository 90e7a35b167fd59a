// Histogram of the image matrix.
#pragma once

#include "histseg/types.hpp"

namespace histseg {

// Overwrites `H` with the count of every gray level 0..255 in `matr`. Cells outside
// 0..255 are not counted, so the counts may add up to fewer than 28 900.
void calcHist(const Image& matr, Histogram& H);

}  // namespace histseg
