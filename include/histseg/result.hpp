// What one analysis found, stage by stage, as data. Every figure here is the value
// the trace prints (before the printing rounds it), taken at the moment it is printed,
// so a caller never has to read the trace back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "histseg/types.hpp"

namespace histseg {

// What the reader met on its way through the input text.
struct ReadSummary {
  int stored = 0;      // values placed in the matrix (at most kPixelCount)
  int surplus = 0;     // values past the last cell: neither stored nor echoed
  int outOfRange = 0;  // stored values outside 0..255
  int malformed = 0;   // words that are not an optional sign followed by digits
  bool bounded = false;  // reading stopped at the input bound; surplus is a lower bound
};

// One of the 14 scan windows of the quasi-constant detection.
struct ScanWindow {
  int index = 0;
  int first = 0;  // both levels belong to the window
  int last = 0;
  std::int32_t vmax = 0;
  std::int32_t vmin = 0;
  float ratio = 0.0f;  // (vmax - vmin) / levels, as the flatness test sees it
  bool flat = false;
};

// A closed run of flat windows ("Continuous quasi-constant interval").
struct FlatRun {
  int windows = 0;
  int lower = 0;
  int upper = 0;
};

struct FlatResult {
  std::vector<ScanWindow> windows;
  std::vector<FlatRun> runs;  // in the order they closed
  // The longest run (the later on ties); meaningful only when `found`.
  bool found = false;
  int longestWindows = 0;
  std::int32_t longestLower = 0;
  std::int32_t longestUpper = 0;
};

// One sub-interval of the screening by means ("Intrval de calcul").
struct ScreenedInterval {
  int lower = 0;
  int upper = 0;
  float meanLeft = 0.0f;
  float meanRight = 0.0f;
  float meanCenter = 0.0f;  // result.json and Python keep the key "mean_centre"
  bool marked = false;  // the center stood above both edges: Gauss marks on both limits
};

// One interval visited by the width fit ("Interval de calcul").
struct FitRecord {
  int lower = 0;
  int upper = 0;
  int center = 0;
  std::int32_t centerCount = 0;
  std::int32_t lowerCount = 0;
  std::int32_t upperCount = 0;
  long uniformError = 0;          // error_un
  std::int32_t uniformWidth = 0;  // b_un
  bool peaked = false;            // false: a UN interval, the fields below stay 0
  int peakLevel = 0;              // max1
  std::int32_t peakCount = 0;     // A
  std::int32_t width1 = 0;        // b_optim1, left half
  float error1 = 0.0f;            // error_min1
  std::int32_t width2 = 0;        // b_optim2, right half
  float error2 = 0.0f;            // error_min2
  std::int32_t width = 0;         // b_optim, the mean width
  float error = 0.0f;             // error_min with the mean width over both halves
  int tableEntry = -1;            // index into errors_min / b_min, -1 when not recorded
};

// One level tested by the widening ("LEFT" / "RIGHT" lines).
struct LimitTest {
  int level = 0;
  float distance = 0.0f;  // e_q: the level's distance from the midpoint
  float residual = 0.0f;  // e_q1: count minus bell at the level
  bool taken = false;     // the bell reached the level and the limit moved onto it
};

// One pair of Gauss marks moved outwards by the widening.
struct WideningRecord {
  int tableEntry = 0;  // the fit whose width the pair used
  int lowerBefore = 0;
  int upperBefore = 0;
  std::int32_t width = 0;  // b_optim
  int peakLevel = 0;       // max1 of the interval before widening
  std::int32_t peakCount = 0;
  std::vector<LimitTest> left;   // going down from lowerBefore - 1
  std::vector<LimitTest> right;  // going up from upperBefore + 1
  int lowerAfter = 0;
  int upperAfter = 0;
  float error = 0.0f;  // error_min over the widened interval
};

// One class of the levelling.
struct LevelClass {
  int firstGray = 0;  // both limits belong to the class
  int lastGray = 0;
  std::int32_t level = 0;
  long pixels = 0;  // pixels of the image whose gray falls in the class
};

struct Result {
  ReadSummary read;
  // Every error line of the run in order, without the "histseg: " prefix and the
  // newline: the reader's warnings first, then any failure of an output or the trace.
  std::vector<std::string> messages;

  Image image{};     // the image analysed
  Histogram raw{};   // as counted
  Histogram smoothed{};
  Marks flatMarks{};    // the marks after each stage of the interval analysis
  Marks screenMarks{};
  Marks fitMarks{};
  Marks widenMarks{};   // the class limits of the levelling

  FlatResult flat;
  std::vector<ScreenedInterval> screened;
  std::vector<FitRecord> fits;  // every interval of the width fit, UN ones included
  // The fit table, under the names the stages give its arrays (the width fit's `Bs`
  // and the widening's `Bopt` are this b_min); result.json's "fit_table".
  ErrorTable errors_min{};
  WidthTable b_min{};
  std::vector<WideningRecord> widenings;
  std::vector<LevelClass> classes;  // ascending gray order
  long unclassified = 0;            // pixels outside 1..255: no class, left at 0
  Image levelled{};

  bool completed = false;  // every stage ran, the levelling included
  int status = 1;          // 0: complete, every file read and written; 1 otherwise
};

}  // namespace histseg
