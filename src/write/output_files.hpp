// The files of a run: the texts histseg writes and their replacement on disk.
#pragma once

#include <string>

#include "histseg/console.hpp"
#include "histseg/types.hpp"

namespace histseg {

// A histogram file: the 256 entries, one decimal value and "\n" per line.
std::string histogramText(const Histogram& H);

// The levelled image file: 170 lines of 170 "%d\t" values.
std::string levelledText(const Image& image);

// An input image: one decimal value and "\n" per pixel, row by row.
std::string imageText(const Image& image);

// Replaces `path` with `text` as a whole (see io/atomic_file.hpp). When the file
// cannot be opened for writing, prints "Fisierul nu poate fi deschis" on the trace and
// writes nothing. Returns false, after an error line naming the file, on any failure;
// the old file is then as it was.
bool writeOutput(Console& out, const char* path, const std::string& text);

// writeOutput of histogramText(H) and of levelledText(matr_out).
bool HistInFile(Console& out, const Histogram& H, const char* file);
bool writeLevelledImage(Console& out, const Image& matr_out, const char* path);

}  // namespace histseg
