/*
 * Drives a run from the data directory to the exit status: paths are built, the image is read,
 * stale temporaries are removed, then the stages work through one shared RunArrays. The stages
 * change Hist and Prags in place, so the result takes its copy right after a stage, before the
 * next one overwrites the cells. A failed read or write after the image has opened only turns the
 * status to 1; the later stages still run. Errors pass through a MessageTap, which forwards them
 * and keeps them in the result.
 */
#include "main/pipeline.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "histogram/histogram.hpp"
#include "histogram/smoothing.hpp"
#include "histseg/constants.hpp"
#include "intervals/intervals.hpp"
#include "io/atomic_file.hpp"
#include "level/levelling.hpp"
#include "read/reader.hpp"
#include "write/output_files.hpp"

namespace histseg {

// A new array in RunArrays must be cleared below too.
static_assert(sizeof(RunArrays) == 2 * sizeof(Image) + 2 * sizeof(Histogram) + sizeof(Marks) +
                                       sizeof(ErrorTable) + sizeof(WidthTable) +
                                       2 * sizeof(std::int32_t));

void clearAllButImages(RunArrays& arrays) {
  arrays.Hist = Histogram{};
  arrays.Hout = Histogram{};
  arrays.Prags = Marks{};
  arrays.errors_min = ErrorTable{};
  arrays.b_min = WidthTable{};
  arrays.prag1 = 0;
  arrays.prag2 = 0;
}
namespace {

bool joinPath(char (&out)[kMaxPath], const char* dir, const char* name) {
  // snprintf returns the length the whole text needs, so a value of sizeof out or more means it
  // was cut. No separator is inserted between the two parts.
  const int n = std::snprintf(out, sizeof out, "%s%s", dir, name);
  return n > 0 && static_cast<std::size_t>(n) < sizeof out;
}

void notify(const Run& run, Stage stage) {
  if (run.observer != nullptr) run.observer->after(stage, run.arrays);
}

constexpr char kErrorPrefix[] = "histseg: ";

// Removes what killed replacements of the outputs may have left beside them; the
// outputs all lie in the directory the data directory text names.
void removeLeftovers(const RunPaths& paths) {
  const std::string_view text(paths.rawHist);
  const std::size_t slash = text.rfind('/');
  // The slash stays in the directory text, so "/x" gives "/" and not an empty name. A data
  // directory text of "out/a_" gives "out/" here, and "a_" becomes the start of each name below.
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(text.substr(0, slash + 1));
  std::vector<std::string> names;
  for (const char* path : {paths.rawHist, paths.smoothHist, paths.outHist, paths.levelled}) {
    // One slash position serves all four paths because makeRunPaths puts the same text in front of
    // each.
    names.emplace_back(std::string_view(path).substr(slash == std::string_view::npos ? 0 : slash + 1));
  }
  io::removeStaleTemporaries(dir.c_str(), names);
}

}  // namespace

void MessageTap::error(const char* text, std::size_t length) {
  inner_.error(text, length);
  std::string_view line(text, length);
  // sizeof counts the terminating zero too, hence the minus 1: 9 characters are removed.
  if (line.starts_with(kErrorPrefix)) line.remove_prefix(sizeof kErrorPrefix - 1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  messages_.emplace_back(line);
}

bool makeRunPaths(const char* dataDir, RunPaths& paths) {
  // The chain stops at the first path that does not fit and leaves the later buffers unset.
  return dataDir != nullptr && joinPath(paths.input, dataDir, kInputFile) &&
         joinPath(paths.rawHist, dataDir, kRawHistFile) &&
         joinPath(paths.smoothHist, dataDir, kSmoothHistFile) &&
         joinPath(paths.outHist, dataDir, kOutHistFile) &&
         joinPath(paths.levelled, dataDir, kLevelledFile);
}

void listMarks(Console& out, const Marks& Prags) {
  if (!out.tracing()) return;
  for (int i = 0; i < kLevels; ++i) {
    if (Prags[static_cast<std::size_t>(i)] > 0) {
      // The cell's value is printed first, then its index: a 3 in cell 40 prints "3 in 40".
      trace(out, "\n Intrval gauss: %d in %d ;", Prags[static_cast<std::size_t>(i)], i);
    }
  }
}

bool runStages(const Run& run, const RunPaths* paths) {
  Console& out = run.console;
  RunArrays& a = run.arrays;
  Result& r = run.result;
  bool ok = true;
  auto write = [&](const char* path, const auto& writer) {
    // The writer stands left of && so that it runs even when an earlier output has failed.
    if (paths != nullptr) ok = writer(path) && ok;
  };

  if (!run.histogramGiven) r.image = a.matrice;
  trace(out, "\n");
  trace(out, "Calcularea histogramei initiale:\n");
  if (!run.histogramGiven) calcHist(a.matrice, a.Hist);
  // Must be taken before the filters, which smooth Hist in place; levelClasses needs these
  // unsmoothed counts at the end.
  r.raw = a.Hist;
  notify(run, Stage::Count);
  trace(out, "\n copiem in file:\n");
  write(paths ? paths->rawHist : nullptr,
        [&](const char* path) { return HistInFile(out, a.Hist, path); });

  trace(out, "\n filtram:\n");
  filtru_f11(a.Hist);
  filtru_f11(a.Hist);
  filtru_median(a.Hist);
  r.smoothed = a.Hist;
  notify(run, Stage::Smooth);
  write(paths ? paths->smoothHist : nullptr,
        [&](const char* path) { return HistInFile(out, a.Hist, path); });

  r.flat = pragHNT(out, a.Hist, a.prag1, a.prag2, a.Prags);
  r.flatMarks = a.Prags;
  notify(run, Stage::Flat);
  pause(out);

  trace(out, "\n calcul gauss:\n");
  r.screened = itervaleGauss(out, a.Hist, a.Prags);
  r.screenMarks = a.Prags;
  notify(run, Stage::Screen);
  listMarks(out, a.Prags);
  pause(out);

  r.fits = gaussCalc1(out, run.rows, a.Hist, a.Prags, a.errors_min, a.b_min);
  r.fitMarks = a.Prags;
  r.errors_min = a.errors_min;
  r.b_min = a.b_min;
  notify(run, Stage::Fit);
  pause(out);
  listMarks(out, a.Prags);

  r.widenings = transformGauss(out, a.Hist, a.Prags, a.errors_min, a.b_min);
  r.widenMarks = a.Prags;
  notify(run, Stage::Widen);
  pause(out);
  listMarks(out, a.Prags);
  pause(out);

  if (!run.histogramGiven) nivelare(a.Prags, a.matrice, a.matr_out);
  r.classes = levelClasses(a.Prags, r.raw);
  long classified = 0;
  for (const LevelClass& c : r.classes) classified += c.pixels;
  r.unclassified = kPixelCount - classified;
  if (!run.histogramGiven) r.levelled = a.matr_out;
  // Set before the last two files are written: it tells that the stages ran through, while the
  // return value tells whether the outputs were written.
  r.completed = true;
  notify(run, Stage::Level);
  write(paths ? paths->outHist : nullptr,
        [&](const char* path) { return HistInFile(out, a.Hout, path); });
  write(paths ? paths->levelled : nullptr,
        [&](const char* path) { return writeLevelledImage(out, a.matr_out, path); });
  return ok;
}

int runPipeline(const Run& outer, const char* dataDir) {
  Result& r = outer.result;
  MessageTap tap(outer.console, r.messages);
  // histogramGiven is left at its default of false, so this path counts the histogram from the
  // image it reads.
  const Run run{tap, outer.rows, outer.arrays, r, outer.observer};
  // Failure is the preset, so the early returns below leave the right status behind.
  r.status = 1;

  RunPaths paths;
  if (!makeRunPaths(dataDir, paths)) {
    reportError(tap, "the data directory path is too long");
    return 1;
  }

  bool ok = true;
  const ReadStatus read = readImage(tap, paths.input, run.arrays.matrice, r.read);
  if (read == ReadStatus::CannotOpen) return 1;
  if (read == ReadStatus::ReadError) ok = false;
  notify(run, Stage::Read);

  // Temporaries that a killed run left beside the outputs.
  removeLeftovers(paths);

  ok = runStages(run, &paths) && ok;

  // Asked after the last stage because buffered trace text may fail only when it is flushed.
  if (tap.traceFailed()) {
    reportError(tap, "could not write the trace to standard output");
    ok = false;
  }
  r.status = ok ? 0 : 1;
  return r.status;
}

}  // namespace histseg
