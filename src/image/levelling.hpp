// Levelling of the image by the interval limits, and the levelled image file.
#pragma once

#include "histseg/types.hpp"

namespace histseg {

// Gives every pixel of `matr` with a gray value g in 1..255 the class level
// 25 * (1 + number of closing levels below g); the closing levels are the levels
// 1..255 whose cell in `Prags` is nonzero, and 255 always. Pixels outside 1..255 are
// not written, so they keep what `matr_out` held. Prints nothing.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out);

// Writes `matr_out` to `path`: 170 lines of 170 "%d\t" values. On a file that cannot
// be opened, prints "Fisierul nu poate fi deschis" on the trace and writes nothing.
// Returns false, after an error line naming the file, on any open, write or close
// failure.
bool writeLevelledImage(const Image& matr_out, const char* path);

}  // namespace histseg
