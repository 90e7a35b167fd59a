// Image text reader: fills the image matrix from the input image file.
#pragma once

#include <cstdio>

#include "histseg/types.hpp"

namespace histseg {

// What the reader met on its way through the file.
struct ReadSummary {
  int stored = 0;      // values placed in the matrix (at most kPixelCount)
  int surplus = 0;     // values past the last cell: neither stored nor echoed
  int outOfRange = 0;  // stored values outside 0..255
  int malformed = 0;   // words that are not an optional sign followed by digits
};

enum class ReadStatus {
  Ok,          // the file was read to its end
  CannotOpen,  // nothing was read and nothing printed on the trace
  ReadError,   // reading stopped early; the values read so far stay stored
};

// Reads the text image at `path` into `matr`, one value per word, row-major, and
// echoes every stored value on the trace after the header line. A word is a maximal
// run of bytes that are not C-locale whitespace; it converts as atoi does, clamped
// to the 32-bit range. Cells no value reaches keep what they held (the driver's
// zeros). Warnings and failures go to the error stream, naming the file.
ReadStatus readImage(const char* path, Image& matr, ReadSummary& summary);

// readImage on a stream already open for reading; `path` only names it in messages.
// The stream is read to its end or to its first error and left open.
ReadStatus readOpenedImage(std::FILE* r, const char* path, Image& matr, ReadSummary& summary);

// Rewrites `str` in place as its words joined by single blanks, with nothing before
// the first word or after the last; returns `str` (nullptr stays nullptr).
char* trim(char* str);

}  // namespace histseg
