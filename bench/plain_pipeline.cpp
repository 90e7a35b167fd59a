#include "plain_pipeline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "histogram/histogram.hpp"
#include "histogram/smoothing.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"

namespace histseg::plain {
namespace {

// The open failure of a writer, told as the production writers tell it.
void cannotOpen(Console& out, const char* path, int reason) {
  trace(out, "Fisierul nu poate fi deschis\n");
  reportError(out, "cannot open %s for writing: %s", path, std::strerror(reason));
}

// Closes `fp` after its writes; false, with an error line, when any of them failed.
bool finish(Console& out, std::FILE* fp, const char* path, bool ok) {
  int reason = ok ? 0 : errno;
  if (std::fclose(fp) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) reportError(out, "cannot write %s: %s", path, std::strerror(reason));
  return ok;
}

}  // namespace

// One fscanf and one formatted trace call per value.
bool readImage(Console& out, const char* path, Image& matr) {
  std::FILE* r = std::fopen(path, "r");
  if (r == nullptr) return false;
  trace(out, "Matricea initiala a imaginii: \n");
  int value = 0;
  for (int c = 0; c < kPixelCount && std::fscanf(r, "%d", &value) == 1; ++c) {
    matr[static_cast<std::size_t>(c / kImageCols)][static_cast<std::size_t>(c % kImageCols)] =
        value;
    trace(out, "%d  -  %d\t", c, value);
  }
  std::fclose(r);
  return true;
}

// For every class, from the lowest: one pass over the image that gives its level to
// every pixel whose gray lies above the previous closing level and up to this one.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out) {
  std::int32_t col = kClassStep;
  int lower = 0;
  for (int j = 1; j <= kMaxLevel; ++j) {
    if (Prags[static_cast<std::size_t>(j)] == kNoMark && j != kMaxLevel) continue;
    for (int i = 0; i < kImageRows; ++i) {
      for (int k = 0; k < kImageCols; ++k) {
        const std::int32_t g = matr[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
        if (g > lower && g <= j) {
          matr_out[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = col;
        }
      }
    }
    col += kClassStep;
    lower = j;
  }
}

bool HistInFile(Console& out, const Histogram& H, const char* path) {
  std::FILE* fp = std::fopen(path, "w");
  if (fp == nullptr) {
    cannotOpen(out, path, errno);
    return false;
  }
  bool ok = true;
  for (const std::int32_t count : H) ok = std::fprintf(fp, "%d\n", count) > 0 && ok;
  return finish(out, fp, path, ok);
}

bool writeLevelledImage(Console& out, const Image& matr_out, const char* path) {
  std::FILE* fp = std::fopen(path, "w");
  if (fp == nullptr) {
    cannotOpen(out, path, errno);
    return false;
  }
  bool ok = true;
  for (const ImageRow& row : matr_out) {
    for (const std::int32_t value : row) ok = std::fprintf(fp, "%d\t", value) > 0 && ok;
    ok = std::fprintf(fp, "\n") > 0 && ok;
  }
  return finish(out, fp, path, ok);
}

// The production order of stages, banners, listings and pauses; only the reader, the
// width search, the levelling and the writers are the plain ones.
int runPipeline(Console& out, const char* dataDir, RunArrays& a) {
  RunPaths paths;
  if (!makeRunPaths(dataDir, paths)) {
    reportError(out, "the data directory path is too long");
    return 1;
  }

  if (!readImage(out, paths.input, a.matrice)) {
    reportError(out, "cannot open %s: %s", paths.input, std::strerror(errno));
    return 1;
  }
  bool ok = true;

  trace(out, "\n");
  trace(out, "Calcularea histogramei initiale:\n");
  calcHist(a.matrice, a.Hist);
  trace(out, "\n copiem in file:\n");
  ok = HistInFile(out, a.Hist, paths.rawHist) && ok;

  trace(out, "\n filtram:\n");
  filtru_f11(a.Hist);
  filtru_f11(a.Hist);
  filtru_median(a.Hist);
  ok = HistInFile(out, a.Hist, paths.smoothHist) && ok;

  pragHNT(out, a.Hist, a.prag1, a.prag2, a.Prags);
  pause(out);

  trace(out, "\n calcul gauss:\n");
  itervaleGauss(out, a.Hist, a.Prags);
  listMarks(out, a.Prags);
  pause(out);

  gaussCalc1With(out, a.Hist, a.Prags, a.errors_min, a.b_min, fitHalfWidthPlain);
  pause(out);
  listMarks(out, a.Prags);

  transformGauss(out, a.Hist, a.Prags, a.errors_min, a.b_min);
  pause(out);
  listMarks(out, a.Prags);
  pause(out);

  nivelare(a.Prags, a.matrice, a.matr_out);
  ok = HistInFile(out, a.Hout, paths.outHist) && ok;
  ok = writeLevelledImage(out, a.matr_out, paths.levelled) && ok;

  if (out.traceFailed()) {
    reportError(out, "could not write the trace to standard output");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace histseg::plain
