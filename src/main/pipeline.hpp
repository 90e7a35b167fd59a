// The run: every array it needs, and the fixed sequence of stages over them.
#pragma once

#include <cstdint>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg {

// Everything the run owns. All cells and scalars start at zero.
struct RunArrays {
  Image matrice{};     // the image as read
  Image matr_out{};    // the levelled image
  Histogram Hist{};    // counted, then smoothed in place
  Histogram Hout{};    // filled by no stage: written as 256 zeros
  Marks Prags{};       // the interval limits
  ErrorTable errors_min{};
  WidthTable b_min{};
  std::int32_t prag1 = 0;  // limits of the longest flat run; read by nothing later
  std::int32_t prag2 = 0;
};

// The points of the run at which an observer may look at the arrays.
enum class Stage {
  Read,    // matrice filled
  Count,   // Hist counted (raw)
  Smooth,  // Hist smoothed
  Flat,    // quasi-constant marks set
  Screen,  // screening by means done
  Fit,     // widths fitted
  Widen,   // intervals widened
  Level,   // matr_out levelled
};

class StageObserver {
 public:
  virtual ~StageObserver() = default;
  virtual void after(Stage stage, const RunArrays& arrays) = 0;
};

// The paths of the run's five files, each the data directory's text followed by the
// file name.
struct RunPaths {
  char input[kMaxPath];
  char rawHist[kMaxPath];
  char smoothHist[kMaxPath];
  char outHist[kMaxPath];
  char levelled[kMaxPath];
};

// Fills `paths` for the data directory `dataDir`. False, with `paths` unusable, when
// `dataDir` is null or a path would not fit.
bool makeRunPaths(const char* dataDir, RunPaths& paths);

// Runs the whole analysis on the files of `dataDir` (its text is put directly in
// front of each file name, so it ends with a separator). Returns the exit status:
// 0 after a complete run with every file read and written, 1 otherwise. `arrays`
// must start zeroed; `observer` (optional) is told after every stage.
int runPipeline(const char* dataDir, RunArrays& arrays, StageObserver* observer = nullptr);

// The same with arrays of its own.
int runPipeline(const char* dataDir);

// Prints the mark listing: "\n Intrval gauss: %d in %d ;" for every cell above 0.
void listMarks(const Marks& Prags);

}  // namespace histseg
