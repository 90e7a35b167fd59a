// Reading the figures of the interval analysis back from its trace. The stages print
// every limit, peak, width and error they compute; the report shows those printed
// figures instead of working them out a second time.
#pragma once

#include <string_view>
#include <vector>

namespace histseg::report {

// One closed run of flat scan windows ("Continuous quasi-constant interval" line).
struct FlatRun {
  int windows = 0;
  int lower = 0;
  int upper = 0;
};

// One interval visited by the width fit.
struct FitRecord {
  int lower = 0;
  int upper = 0;
  int center = 0;
  int centerCount = 0;
  bool peaked = false;    // false: a UN interval, none of the fields below is set
  int peakCount = 0;      // A
  int peakLevel = 0;      // max1
  int width1 = 0;         // b_optim1, left half
  double error1 = 0.0;    // error_min1 (printed with two decimals)
  int width2 = 0;         // b_optim2, right half
  double error2 = 0.0;    // error_min2
  int width = 0;          // b_optim
  double error = 0.0;     // error_min
  bool complete = false;  // every line of a peaked interval was found
};

// One Gaussian interval moved by the widening.
struct WideningRecord {
  int lowerBefore = 0;
  int upperBefore = 0;
  int width = 0;  // b_optim
  int lowerAfter = 0;
  int upperAfter = 0;
  double error = 0.0;  // error_min over the widened interval
  // The residual e_q1 of every level tested below the interval (LEFT lines, going
  // down from lowerBefore - 1) and above it (RIGHT lines, going up from
  // upperBefore + 1), as printed with two decimals.
  std::vector<double> leftResiduals;
  std::vector<double> rightResiduals;
  bool complete = false;  // the closing limits line was found
};

// The runs reported by the quasi-constant detection, in the order printed.
std::vector<FlatRun> parseFlatRuns(std::string_view trace);

// The intervals of the width fit, in the order printed. A record opens at each
// "Interval de calcul" line; lines that belong to no open record are ignored.
std::vector<FitRecord> parseFits(std::string_view trace);

// The widenings, in the order printed. A record opens at a limits line, takes the
// LEFT/RIGHT lines and the error line, and is closed by the next limits line.
std::vector<WideningRecord> parseWidenings(std::string_view trace);

}  // namespace histseg::report
