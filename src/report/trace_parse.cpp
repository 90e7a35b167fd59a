/*
 * Rebuilds records from the printed text of the interval analysis by matching each line against
 * sscanf patterns. The three parsers are independent and share only the line walker; lines that
 * match no pattern are skipped. A flat run fits on one line, but fits and widenings span several,
 * so their parsers keep an open flag and fill the last record in the vector until a closing line
 * arrives. A record that never gets its closing line stays in the result with complete false.
 */
#include "report/trace_parse.hpp"

#include <cstdio>
#include <string>

namespace histseg::report {
namespace {

// Calls visit(line) for every line of `trace`, newline excluded. sscanf needs a
// terminated string, hence the copy.
template <class F>
void forEachLine(std::string_view trace, F&& visit) {
  std::string line;
  std::size_t start = 0;
  // The <= lets a trace ending in a newline yield one last empty line, which no pattern matches:
  // "a\nb\n" visits a, b and an empty string.
  while (start <= trace.size()) {
    const std::size_t end = trace.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? trace.size() : end;
    line.assign(trace.substr(start, stop - start));
    visit(line.c_str());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

bool startsWith(const char* line, std::string_view prefix) {
  return std::string_view(line).substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<FlatRun> parseFlatRuns(std::string_view trace) {
  std::vector<FlatRun> runs;
  forEachLine(trace, [&](const char* line) {
    FlatRun run;
    if (std::sscanf(line,
                    " Continuous quasi-constant interval %d with the limits (thresholds): %d si %d",
                    &run.windows, &run.lower, &run.upper) == 3) {
      runs.push_back(run);
    }
  });
  return runs;
}

std::vector<FitRecord> parseFits(std::string_view trace) {
  std::vector<FitRecord> fits;
  bool open = false;
  forEachLine(trace, [&](const char* line) {
    FitRecord next;
    int limitLow = 0;
    int limitHigh = 0;
    // The two limit values are read only to require the whole line. A match while a record is
    // still open simply starts the next one.
    if (std::sscanf(
            line,
            " Interval de calcul: %d - %d ; center is %d with value %d; limits values: %d , %d",
            &next.lower, &next.upper, &next.center, &next.centerCount, &limitLow,
            &limitHigh) == 6) {
      fits.push_back(next);
      open = true;
      return;
    }
    if (!open) return;
    // The b_optim patterns differ before their first number, so a line of another kind fails
    // without writing into the record.
    FitRecord& fit = fits.back();
    if (startsWith(line, "The interval represents UN")) {
      fit.peaked = false;
      open = false;
    } else if (std::sscanf(line, " maxim: %d in %d", &fit.peakCount, &fit.peakLevel) == 2) {
      fit.peaked = true;
    } else if (std::sscanf(line, " b_optim1=%d ; error_min1=%lf", &fit.width1, &fit.error1) == 2) {
    } else if (std::sscanf(line, " b_optim2=%d ; error_min2=%lf", &fit.width2, &fit.error2) == 2) {
    } else if (std::sscanf(line, " b_optim=%d ; error_min=%lf", &fit.width, &fit.error) == 2) {
      // The b_optim line ends the record, which counts as complete only if a maxim line came
      // before.
      fit.complete = fit.peaked;
      open = false;
    }
  });
  return fits;
}

std::vector<WideningRecord> parseWidenings(std::string_view trace) {
  std::vector<WideningRecord> widenings;
  // Between the opening and the closing limits line of one widening; the closing
  // line is told from a new opening one by the error line that precedes it.
  bool open = false;
  bool errorSeen = false;
  forEachLine(trace, [&](const char* line) {
    int lower = 0;
    int upper = 0;
    int width = 0;
    double value = 0.0;
    if (std::sscanf(line, " prag1=%d, prag2=%d, b_optim=%d", &lower, &upper, &width) == 3) {
      // After 80, 120 with width 15 and an error line, 70, 130 with width 15 closes the record;
      // width 20 would open a new one.
      if (open && errorSeen && widenings.back().width == width) {
        WideningRecord& w = widenings.back();
        w.lowerAfter = lower;
        w.upperAfter = upper;
        w.complete = true;
        open = false;
      } else {
        WideningRecord w;
        w.lowerBefore = lower;
        w.upperBefore = upper;
        w.width = width;
        widenings.push_back(w);
        open = true;
        errorSeen = false;
      }
      return;
    }
    if (!open) return;
    WideningRecord& w = widenings.back();
    // Read only to reach the second figure, the residual that is kept.
    double distance = 0.0;
    if (std::sscanf(line, " LEFT: e_q=%lf, e_q1=%lf", &distance, &value) == 2) {
      w.leftResiduals.push_back(value);
    } else if (std::sscanf(line, " RIGHT: e_q=%lf, e_q1=%lf", &distance, &value) == 2) {
      w.rightResiduals.push_back(value);
    } else if (std::sscanf(line, " b_optim=%d ; error_min=%lf", &width, &value) == 2) {
      w.error = value;
      errorSeen = true;
    }
  });
  return widenings;
}

}  // namespace histseg::report
