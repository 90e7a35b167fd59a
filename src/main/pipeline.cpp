#include "main/pipeline.hpp"

#include <cstdio>

#include "histogram/histogram.hpp"
#include "histogram/smoothing.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "image/levelling.hpp"
#include "image/reader.hpp"
#include "intervals/intervals.hpp"

namespace histseg {
namespace {

bool joinPath(char (&out)[kMaxPath], const char* dir, const char* name) {
  const int n = std::snprintf(out, sizeof out, "%s%s", dir, name);
  return n > 0 && static_cast<std::size_t>(n) < sizeof out;
}

void notify(StageObserver* observer, Stage stage, const RunArrays& arrays) {
  if (observer != nullptr) observer->after(stage, arrays);
}

}  // namespace

bool makeRunPaths(const char* dataDir, RunPaths& paths) {
  return dataDir != nullptr && joinPath(paths.input, dataDir, kInputFile) &&
         joinPath(paths.rawHist, dataDir, kRawHistFile) &&
         joinPath(paths.smoothHist, dataDir, kSmoothHistFile) &&
         joinPath(paths.outHist, dataDir, kOutHistFile) &&
         joinPath(paths.levelled, dataDir, kLevelledFile);
}

void listMarks(const Marks& Prags) {
  for (int i = 0; i < kLevels; ++i) {
    if (Prags[static_cast<std::size_t>(i)] > 0) {
      trace("\n Intrval gauss: %d in %d ;", Prags[static_cast<std::size_t>(i)], i);
    }
  }
}

int runPipeline(const char* dataDir, RunArrays& a, StageObserver* observer) {
  RunPaths paths;
  if (!makeRunPaths(dataDir, paths)) {
    reportError("the data directory path is too long");
    return 1;
  }

  bool ok = true;
  ReadSummary summary;
  const ReadStatus read = readImage(paths.input, a.matrice, summary);
  if (read == ReadStatus::CannotOpen) return 1;
  if (read == ReadStatus::ReadError) ok = false;
  notify(observer, Stage::Read, a);

  trace("\n");
  trace("Calcularea histogramei initiale:\n");
  calcHist(a.matrice, a.Hist);
  notify(observer, Stage::Count, a);
  trace("\n copiem in file:\n");
  ok = HistInFile(a.Hist, paths.rawHist) && ok;

  trace("\n filtram:\n");
  filtru_f11(a.Hist);
  filtru_f11(a.Hist);
  filtru_median(a.Hist);
  notify(observer, Stage::Smooth, a);
  ok = HistInFile(a.Hist, paths.smoothHist) && ok;

  pragHNT(a.Hist, a.prag1, a.prag2, a.Prags);
  notify(observer, Stage::Flat, a);
  pause();

  trace("\n calcul gauss:\n");
  itervaleGauss(a.Hist, a.Prags);
  notify(observer, Stage::Screen, a);
  listMarks(a.Prags);
  pause();

  gaussCalc1(a.Hist, a.Prags, a.errors_min, a.b_min);
  notify(observer, Stage::Fit, a);
  pause();
  listMarks(a.Prags);

  transformGauss(a.Hist, a.Prags, a.errors_min, a.b_min);
  notify(observer, Stage::Widen, a);
  pause();
  listMarks(a.Prags);
  pause();

  nivelare(a.Prags, a.matrice, a.matr_out);
  notify(observer, Stage::Level, a);
  ok = HistInFile(a.Hout, paths.outHist) && ok;
  ok = writeLevelledImage(a.matr_out, paths.levelled) && ok;

  if (console().traceFailed()) {
    reportError("could not write the trace to standard output");
    ok = false;
  }
  return ok ? 0 : 1;
}

int runPipeline(const char* dataDir) {
  // Static so that the two images stay off the stack; zeroed for every run.
  static RunArrays arrays;
  arrays = RunArrays{};
  return runPipeline(dataDir, arrays);
}

}  // namespace histseg
