// The run written the straightforward way, as the yardstick of the benchmarks: the
// same stages, the same trace and the same files, but every value read with fscanf
// and echoed with one formatted trace call, every width evaluated by the plain
// search, one pass over the image per class, and one formatted write per value.
// It produces the same bytes as the production run on well-formed input.
#pragma once

#include "histseg/console.hpp"
#include "histseg/types.hpp"
#include "main/pipeline.hpp"

namespace histseg::plain {

// Reads the image at `path` with fscanf("%d"), value after value, into `matr` and
// echoes each stored value with trace("%d  -  %d\t") on `out`. Stops at the end of the
// file, at the first word that is not a number, or after 28 900 values. False when the
// file cannot be opened (nothing is printed then).
bool readImage(Console& out, const char* path, Image& matr);

// The levelling with one pass over the whole image for every closing level; the same
// result as histseg::nivelare.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out);

// The histogram file with one fprintf per entry, written in place; on a file that
// cannot be opened, traces "Fisierul nu poate fi deschis" on `out`. False, with an
// error line on `out`, on any failure.
bool HistInFile(Console& out, const Histogram& H, const char* path);

// The levelled image file with one fprintf per value; failures as HistInFile.
bool writeLevelledImage(Console& out, const Image& matr_out, const char* path);

// The whole run on the files of `dataDir` (a directory text ending with a separator),
// in the production order with the production trace, pauses and error lines, all on
// `out`. `arrays` must start zeroed. Returns 0 after a complete run, 1 otherwise.
int runPipeline(Console& out, const char* dataDir, RunArrays& arrays);

}  // namespace histseg::plain
