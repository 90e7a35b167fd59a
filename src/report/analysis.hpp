// One run of the analysis for the report: the library's own pipeline, with its trace
// captured instead of printed and its pauses skipped, and a copy of every array at
// the stage where the report needs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "main/pipeline.hpp"
#include "report/trace_parse.hpp"

namespace histseg::report {

// A widening together with the bell that the widening stage modelled.
struct Widening {
  WideningRecord record;
  // The peak of the interval as it stood before widening: max1 is the lowest level
  // of the highest count, HMax1 that count.
  int peakLevel = 0;  // max1
  int peakCount = 0;  // HMax1
};

// An interval of the width fit with its entry in the fit tables, when it has one.
struct Fit {
  FitRecord record;     // as printed
  int tableEntry = -1;  // index into errors_min / b_min, -1 past the table
  int width = 0;        // b_min[tableEntry], or the printed b_optim past the table
  double error = 0.0;   // errors_min[tableEntry], or the printed error_min
};

struct Analysis {
  int status = 1;          // what runPipeline returned
  bool completed = false;  // every stage ran (the levelling included)

  Histogram raw{};       // as counted
  Histogram smoothed{};  // as the interval analysis saw it
  Marks flatMarks{};     // after each stage of the interval analysis
  Marks screenMarks{};
  Marks fitMarks{};
  Marks widenMarks{};  // the class limits of the levelling
  RunArrays arrays{};  // everything as the run left it

  std::vector<FlatRun> flatRuns;
  std::vector<Fit> fits;  // every interval of the width fit, UN ones included
  std::vector<Widening> widenings;
  std::vector<std::string> errorLines;  // the run's error lines, newline removed
};

// Runs the whole analysis on `dataDir` (ending with a separator) and collects it.
// The run writes its four output files into `dataDir` exactly as histseg does. The
// console in use is replaced for the run and restored afterwards.
std::unique_ptr<Analysis> analyse(const char* dataDir);

// Fills `analysis` from what one run left: the arrays at every stage and the trace
// text of each stage. Split from analyse() so the collection can be checked on a
// hand-made trace.
struct StageTraces {
  std::string flat;   // from the smoothing up to the end of the quasi-constant detection
  std::string fit;    // from the end of the screening up to the end of the fit
  std::string widen;  // from the end of the fit up to the end of the widening
};
void collect(const StageTraces& traces, Analysis& analysis);

}  // namespace histseg::report
