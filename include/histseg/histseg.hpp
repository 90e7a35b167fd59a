// The histseg library: the whole analysis of a 170 x 170 gray image, callable from
// any program and from any number of threads at once.
//
// Contract, once for every function here:
// - Nothing is shared between calls: each analysis has its own arrays, console and
//   width-search rows, so concurrent calls on different Analysers (or the free
//   functions) never meet. One Analyser is used by one thread at a time.
// - The figures are exact and the same on every call: the result of analyse() is the
//   one histseg computes for a text file holding the same values, and the trace given
//   to a Console is byte for byte what histseg prints.
// - Nothing here touches a file or the standard streams unless the function says so.
// - Failures are data, never exceptions (but std::bad_alloc): an analysis that cannot
//   fail returns nothing and leaves its warnings in result.messages; one that can
//   refuse its input returns false with `result` cleared, and says why in `error`
//   where there is more than one reason; the executable's whole run returns its exit
//   status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/image_view.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg {

class ExpRows;
struct RunArrays;

// A reusable analysis context. It keeps the exponential rows of the width fit from
// one image to the next (their values never change) and the run's arrays (cleared
// for every image), so many images analysed by one Analyser cost less than as many
// fresh runs. Rows are filled lazily: a context costs only the pages its images reach
// (about a megabyte).
class Analyser {
 public:
  Analyser();
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Analyses `image` (row-major values; values outside 0..255 are left out of the
  // histogram and the levelling, as the reader's warning says) and fills `result`.
  // With a console, the trace and the 18 pauses go there exactly as histseg prints
  // them for a text file of these values, the echo of the image first; without one
  // nothing is printed. result.status is 0 unless the console's trace failed.
  void analyse(const Image& image, Result& result, Console* console = nullptr);

  // The run of the histseg executable: reads dataDir + "blood_cells.txt" (dataDir
  // ends with a separator), analyses it and writes the four output files into
  // dataDir, printing the trace, pausing and reporting errors on `console`. Returns
  // the exit status (0 or 1), also left in result.status.
  int runFiles(const char* dataDir, Console& console, Result& result);

  // The analysis from a histogram on: `counts` are the pixels of each gray level of
  // an image of any size (or of the part of it a mask leaves), scaled as
  // scaledHistogram() says to the 28 900 pixels the stages are made for. The stages
  // run on them exactly as on the histogram of a 170 x 170 image; the trace starts
  // at the histogram ("Calcularea histogramei initiale:"), without the echo of an
  // image. No image is levelled: result.image and result.levelled stay zero, and
  // each class's pixels are those of the scaled counts; levelTable(widenMarks)
  // levels the caller's image. False (result cleared) when the counts sum to zero.
  bool analyseCounts(const std::array<std::uint64_t, kLevels>& counts, Result& result,
                     Console* console = nullptr);

  // As analyseCounts, for a caller that reads no image of `result`: result.image and
  // result.levelled are neither written nor read and keep what they held; every other
  // field is as analyseCounts leaves it. A Result that takes histogram after
  // histogram then costs no pass over its two grids (231 KB) for each.
  bool analyseCountsLeavingImages(const std::array<std::uint64_t, kLevels>& counts,
                                  Result& result, Console* console = nullptr);

  // The analysis of a gray image of any size in memory: the histogram of every pixel
  // (inside `mask` when given), 16-bit samples through `window` (an Auto window is
  // resolved on the samples inside the mask and left in `window`), scaled as
  // scaledHistogram() says and analysed as analyseCounts() does. `counts`, when given,
  // receives the pixels of every gray level counted at the image's own size, from
  // which the classes' pixels of the whole image follow. False, with `error` saying
  // why and `result` cleared, for a view that cannot be read (no data, a side of 0,
  // bits other than 8 and 16, a stride shorter than a row, misaligned 16-bit samples)
  // or a mask that leaves no pixel in.
  bool analyseImage(const GrayView& image, const MaskView* mask, SampleWindow& window,
                    Result& result, std::array<std::uint64_t, kLevels>* counts,
                    std::string& error, Console* console = nullptr);

  // The analysis of an image given as input text (the format of blood_cells.txt):
  // read exactly as histseg reads the file, `name` naming it in the warnings, which
  // go to the result's messages and, with a console, to its error lines.
  void analyseText(std::string_view text, const char* name, Result& result,
                   Console* console = nullptr);

 private:
  // Zeroed arrays for the next run.
  RunArrays& freshArrays();
  // analyseCounts, the result's images zeroed or left as they are.
  bool countsRun(const std::array<std::uint64_t, kLevels>& counts, Result& result,
                 Console* console, bool zeroImages);

  std::unique_ptr<ExpRows> rows_;
  std::unique_ptr<RunArrays> arrays_;
};

// One analysis with a context of its own; see Analyser::analyse.
std::unique_ptr<Result> analyse(const Image& image, Console* console = nullptr);

// Reads input text into `image` as histseg reads blood_cells.txt, without
// analysing it: cells no value reaches are 0. Warnings go to `summary` and, without
// the "histseg: " prefix, to `messages`.
void readText(std::string_view text, const char* name, Image& image, ReadSummary& summary,
              std::vector<std::string>& messages);

// The texts histseg writes: a histogram file (out.csv, out1.csv, out2.csv: one
// decimal count and "\n" per level), the levelled image (blood_cells1.txt: 170 lines
// of 170 "%d\t" values) and an input image (one value and "\n" per pixel, which
// reads back to the same image).
std::string histogramText(const Histogram& H);
std::string levelledText(const Image& image);
std::string imageText(const Image& image);

// The counts of an image of any size brought to the 28 900 pixels the analysis is
// made for: each count times 28 900 / N (N their sum), rounded down, then one more
// to each of the levels with the largest remainders, the lower gray first on a tie,
// so that they sum to exactly 28 900; counts that sum to 28 900 already stay as they
// are. False when N is 0 (or above 6 * 10^14).
bool scaledHistogram(const std::array<std::uint64_t, kLevels>& counts, Histogram& scaled);

// The level of every gray value 0..255 under the class limits `limits` (a mark
// array, as Result::widenMarks): 0 for gray 0, 25 for the first class, and so on.
// Applying it to any gray image gives that image's class map. Levels pass 255 when
// there are more than ten classes.
std::array<std::int32_t, kLevels> levelTable(const Marks& limits);

// The class limits of a finished analysis refined: each limit beside a class that
// holds a fitted bell moves to where that bell stops explaining the smoothed
// histogram (between two bells, where their models cross; beside one, halfway
// between the last count it explains and the first it does not). The classes keep
// their number and levels; a limit beside no bell stays. An optional step after the
// analysis, which never takes it itself. `result.widenMarks` for a result that did
// not complete.
Marks refinedLimits(const Result& result);

// The library's version, "MAJOR.MINOR.PATCH".
const char* version();

}  // namespace histseg
