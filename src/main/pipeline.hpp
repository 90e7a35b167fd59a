// The driver: every array a run needs, and the fixed sequence of stages over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"
#include "intervals/width_search_exp.hpp"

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

// Zeroes every array of `arrays` but the two images, as for a run from a histogram
// on, which reads and writes neither: zeroing them too (231 KB) was most of what such
// a run wrote to memory.
void clearAllButImages(RunArrays& arrays);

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

// One run's context: its console, its width-search rows and its arrays.
struct Run {
  Console& console;
  ExpRows& rows;
  RunArrays& arrays;
  Result& result;
  StageObserver* observer = nullptr;
  // The histogram is given in arrays.Hist instead of counted from arrays.matrice (an
  // image of another size, counted elsewhere): no image is levelled then, and the
  // result's two images are left as they are (zero after the caller's reset).
  bool histogramGiven = false;
};

// Runs the whole analysis on the files of `dataDir` (its text is put directly in
// front of each file name, so it ends with a separator). Returns the exit status:
// 0 after a complete run with every file read and written, 1 otherwise, also left in
// result.status. `arrays` must start zeroed; the observer (optional) is told after
// every stage. Every error line also goes to result.messages.
int runPipeline(const Run& run, const char* dataDir);

// The stages after the read on run.arrays.matrice, as runPipeline runs them, without
// the files when `paths` is null. The caller has filled matrice and printed its echo
// (or, with run.histogramGiven, filled Hist). Returns false when an output could not
// be written.
bool runStages(const Run& run, const RunPaths* paths);

// Prints the mark listing: "\n Intrval gauss: %d in %d ;" for every cell above 0.
void listMarks(Console& out, const Marks& Prags);

// Passes everything on to another console and keeps each error line, without the
// "histseg: " prefix and the newline, in `messages`.
class MessageTap final : public Console {
 public:
  MessageTap(Console& inner, std::vector<std::string>& messages)
      : inner_(inner), messages_(messages) {}
  void write(const char* text, std::size_t length) override { inner_.write(text, length); }
  void pause() override { inner_.pause(); }
  void error(const char* text, std::size_t length) override;
  bool traceFailed() override { return inner_.traceFailed(); }
  bool tracing() const override { return inner_.tracing(); }

 private:
  Console& inner_;
  std::vector<std::string>& messages_;
};

}  // namespace histseg
