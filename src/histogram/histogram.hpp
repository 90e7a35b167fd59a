// Histogram of the image matrix and the histogram file.
#pragma once

#include "histseg/types.hpp"

namespace histseg {

// Overwrites `H` with the count of every gray level 0..255 in `matr`. Cells outside
// 0..255 are not counted, so the counts may add up to fewer than 28 900.
void calcHist(const Image& matr, Histogram& H);

// Writes the 256 entries of `H` to `file`, one decimal value and "\n" per line. On
// a file that cannot be opened, prints "Fisierul nu poate fi deschis" on the trace
// and writes nothing. Returns false, after an error line naming the file, on any
// open, write or close failure.
bool HistInFile(const Histogram& H, const char* file);

}  // namespace histseg
