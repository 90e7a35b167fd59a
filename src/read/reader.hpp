// Image text reader: fills the image matrix from the input image file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg {


enum class ReadStatus {
  Ok,          // the file was read to its end
  CannotOpen,  // nothing was read and nothing printed on the trace
  ReadError,   // reading stopped early; the values read so far stay stored
};

// Reads the text image at `path` into `matr`, one value per word, row-major, and
// echoes every stored value on the trace after the header line. A word is a maximal
// run of bytes that are not C-locale whitespace; it converts as atoi does, clamped
// to the 32-bit range. Cells no value reaches keep what they held (the driver's
// zeros). Warnings and failures go to the error stream of `out`, naming the file.
// Reading stops at kInputBound bytes, with a warning.
ReadStatus readImage(Console& out, const char* path, Image& matr, ReadSummary& summary);

// readImage on a stream already open for reading; `path` only names it in messages.
// The stream is read to its end, its first error or the bound, and left open.
ReadStatus readOpenedImage(Console& out, std::FILE* r, const char* path, Image& matr,
                           ReadSummary& summary);

// readImage on input text held in memory; `name` names it in messages. Never fails
// (returns Ok): memory has no read errors.
ReadStatus readImageText(Console& out, std::string_view text, const char* name, Image& matr,
                         ReadSummary& summary);

// An image given as values instead of text: echoes every value and warns of those
// outside 0..255 (`name` naming the image) exactly as readImage does for a text file
// holding these values. Never fails (returns Ok).
ReadStatus takeImage(Console& out, const Image& image, const char* name, ReadSummary& summary);

// Rewrites `str` in place as its words joined by single blanks, with nothing before
// the first word or after the last; returns `str` (nullptr stays nullptr).
char* trim(char* str);

}  // namespace histseg
