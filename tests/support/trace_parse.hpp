// Reading the figures of the analysis back from the trace it prints, so that tests
// can hold the printed trace against the figures the Result records. Each parser
// takes the lines it knows and ignores every other line, so it can be given a stage's
// part of the trace or the whole of it.
//
// Every value printed with a fractional part is kept as printed (`text`) as well as
// read back (`value`): a figure of the Result agrees with the trace when formatting it
// with the trace's own format gives that text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace histseg::testing {

struct PrintedFloat {
  double value = 0.0;
  std::string text;
};

// One window line of the quasi-constant detection ("Interval %d; ...").
struct PrintedWindow {
  int index = 0;
  bool flat = false;
  int first = 0;  // the window's limits: printed for flat windows only
  int last = 0;
  long vmax = 0;
  long vmin = 0;
  PrintedFloat ratio;  // res
};

// One closed run of flat scan windows ("Continuous quasi-constant interval" line).
struct PrintedFlatRun {
  int windows = 0;
  int lower = 0;
  int upper = 0;
};

// Everything the quasi-constant detection prints.
struct PrintedFlat {
  std::vector<PrintedWindow> windows;
  std::vector<PrintedFlatRun> runs;
  // The closing summary: the longest run, or "Not detected any quasi-constant interval".
  bool summarySeen = false;
  bool found = false;
  int longestWindows = 0;
  int longestLower = 0;
  int longestUpper = 0;
};

// One sub-interval of the screening by means ("Intrval de calcul" line).
struct PrintedScreen {
  int lower = 0;
  int upper = 0;
  PrintedFloat meanLeft;
  PrintedFloat meanRight;
  PrintedFloat meanCenter;
};

// One line of a mark listing ("Intrval gauss: %d in %d ;").
struct PrintedMark {
  int mark = 0;
  int level = 0;
};

// One interval visited by the width fit.
struct PrintedFit {
  int lower = 0;
  int upper = 0;
  int center = 0;
  int centerCount = 0;
  int lowerCount = 0;  // the "limits values"
  int upperCount = 0;
  long uniformError = 0;  // error_un
  int uniformWidth = 0;   // b_un
  bool un = false;        // "The interval represents UN" was printed
  bool peaked = false;    // false: a UN interval, none of the fields below is set
  int peakCount = 0;      // A
  int peakLevel = 0;      // max1
  int width1 = 0;         // b_optim1, left half
  PrintedFloat error1;    // error_min1 (printed with two decimals)
  int width2 = 0;         // b_optim2, right half
  PrintedFloat error2;    // error_min2
  int width = 0;          // b_optim
  PrintedFloat error;     // error_min
  bool complete = false;  // every line of a peaked interval was found
};

// One LEFT or RIGHT line of the widening.
struct PrintedLimitTest {
  PrintedFloat distance;  // e_q
  PrintedFloat residual;  // e_q1
  PrintedFloat unused;    // e_q2
};

// One Gaussian interval moved by the widening.
struct PrintedWidening {
  int lowerBefore = 0;
  int upperBefore = 0;
  int width = 0;  // b_optim
  int lowerAfter = 0;
  int upperAfter = 0;
  PrintedFloat error;  // error_min over the widened interval
  // Every level tested below the interval (LEFT lines, going down from
  // lowerBefore - 1) and above it (RIGHT lines, going up from upperBefore + 1).
  std::vector<PrintedLimitTest> left;
  std::vector<PrintedLimitTest> right;
  bool complete = false;  // the closing limits line was found
};

// One value of the echo of the image ("count  -  value", tab-separated).
struct PrintedValue {
  long count = 0;
  long value = 0;
};

// The window lines, runs and summary of the quasi-constant detection, in the order
// printed.
PrintedFlat parseFlat(std::string_view trace);

// The runs reported by the quasi-constant detection, in the order printed.
std::vector<PrintedFlatRun> parseFlatRuns(std::string_view trace);

// The screened sub-intervals, in the order printed.
std::vector<PrintedScreen> parseScreened(std::string_view trace);

// The lines of the mark listings, in the order printed.
std::vector<PrintedMark> parseMarkListing(std::string_view trace);

// The intervals of the width fit, in the order printed. A record opens at each
// "Interval de calcul" line; lines that belong to no open record are ignored.
std::vector<PrintedFit> parseFits(std::string_view trace);

// The widenings, in the order printed. A record opens at a limits line, takes the
// LEFT/RIGHT lines and the error line, and is closed by the next limits line.
std::vector<PrintedWidening> parseWidenings(std::string_view trace);

// The echo of the image that follows "Matricea initiala a imaginii:", in the order
// printed; empty when there is none.
std::vector<PrintedValue> parseEcho(std::string_view trace);

}  // namespace histseg::testing
