/*
 * Matches the trace against scan patterns that mirror its printed lines and turns the hits into
 * records. The line parsers pass a lambda to forEachLine, and a pattern counts as a hit only when
 * sscanf reports all of its conversions. The flat, screening and mark parsers judge each line by
 * itself, while the fit and widening parsers keep a record open across lines and so depend on the
 * printed order. parseEcho scans the raw text instead, because its values are separated by tabs. A
 * line that is absent raises no error: the fields it would fill keep their defaults.
 */
#include "support/trace_parse.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace histseg::testing {
namespace {

// Calls visit(line) for every line of `trace`, newline excluded. sscanf needs a
// terminated string, hence the copy.
template <class F>
void forEachLine(std::string_view trace, F&& visit) {
  std::string line;
  std::size_t start = 0;
  // With <=, a trace that ends in a newline gives one last empty line, as does an empty trace; no
  // pattern matches it.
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
  // substr cuts at the end of the line, so a line shorter than the prefix compares unequal.
  return std::string_view(line).substr(0, prefix.size()) == prefix;
}

// A printed value is read as a word: up to the next blank, comma or semicolon.
constexpr int kWord = 64;
// The 63 leaves one byte of kWord for the terminator, so the two must change together. Unlike %d,
// the set skips no leading blanks: a blank right after "res=" would make the match fail.
#define HISTSEG_WORD "%63[^ ,;]"

// strtod gives 0.0 when the word does not start with a number; the text still shows what was
// printed.
PrintedFloat printed(const char* text) { return PrintedFloat{std::strtod(text, nullptr), text}; }

}  // namespace

PrintedFlat parseFlat(std::string_view trace) {
  PrintedFlat flat;
  forEachLine(trace, [&](const char* line) {
    PrintedWindow w;
    char ratio[kWord] = {};
    // Every pattern ends in a conversion, so a full count also proves that the literals before it
    // matched. On a line without prag1 the scan stops after the index, and the next pattern reads
    // the index again.
    if (std::sscanf(line, " Interval %d; prag1=%d, prag2=%d, VMax= %ld, VMin=%ld, res=" HISTSEG_WORD,
                    &w.index, &w.first, &w.last, &w.vmax, &w.vmin, ratio) == 6) {
      w.flat = true;
      w.ratio = printed(ratio);
      flat.windows.push_back(w);
      return;
    }
    if (std::sscanf(line, " Interval %d; VMax= %ld; VMin=%ld , res=" HISTSEG_WORD, &w.index,
                    &w.vmax, &w.vmin, ratio) == 4) {
      w.ratio = printed(ratio);
      flat.windows.push_back(w);
      return;
    }
    PrintedFlatRun run;
    if (std::sscanf(line,
                    " Continuous quasi-constant interval %d with the limits (thresholds): %d si %d",
                    &run.windows, &run.lower, &run.upper) == 3) {
      flat.runs.push_back(run);
      return;
    }
    if (std::sscanf(line,
                    " Quasi-constant interval with maxim %d sub-intervals with the limits: %d si %d",
                    &flat.longestWindows, &flat.longestLower, &flat.longestUpper) == 3) {
      // A later summary line replaces the figures of an earlier one.
      flat.summarySeen = true;
      flat.found = true;
    } else if (startsWith(line, " Not detected any quasi-constant interval")) {
      flat.summarySeen = true;
      flat.found = false;
    }
  });
  return flat;
}

std::vector<PrintedFlatRun> parseFlatRuns(std::string_view trace) { return parseFlat(trace).runs; }

std::vector<PrintedScreen> parseScreened(std::string_view trace) {
  std::vector<PrintedScreen> screened;
  forEachLine(trace, [&](const char* line) {
    PrintedScreen s;
    char left[kWord] = {};
    char right[kWord] = {};
    char centre[kWord] = {};
    if (std::sscanf(line,
                    " Intrval de calcul: %d - %d ; medii: " HISTSEG_WORD ", " HISTSEG_WORD
                    ", " HISTSEG_WORD,
                    &s.lower, &s.upper, left, right, centre) == 5) {
      s.meanLeft = printed(left);
      s.meanRight = printed(right);
      s.meanCenter = printed(centre);
      screened.push_back(s);
    }
  });
  return screened;
}

std::vector<PrintedMark> parseMarkListing(std::string_view trace) {
  std::vector<PrintedMark> marks;
  forEachLine(trace, [&](const char* line) {
    PrintedMark m;
    char end = 0;
    // The count cannot tell whether a literal after the last conversion matched, so the semicolon
    // is read as a character and compared: "2 in 57 ;" passes, "2 in 57 x" does not.
    if (std::sscanf(line, " Intrval gauss: %d in %d %c", &m.mark, &m.level, &end) == 3 &&
        end == ';') {
      marks.push_back(m);
    }
  });
  return marks;
}

std::vector<PrintedFit> parseFits(std::string_view trace) {
  std::vector<PrintedFit> fits;
  bool open = false;
  forEachLine(trace, [&](const char* line) {
    PrintedFit next;
    if (std::sscanf(
            line,
            " Interval de calcul: %d - %d ; center is %d with value %d; limits values: %d , %d",
            &next.lower, &next.upper, &next.center, &next.centerCount, &next.lowerCount,
            &next.upperCount) == 6) {
      fits.push_back(next);
      open = true;
      return;
    }
    if (!open) return;
    PrintedFit& fit = fits.back();
    char error[kWord] = {};
    // This line closes the record, so the error_un line is picked up only if it comes before it.
    if (startsWith(line, "The interval represents UN")) {
      fit.peaked = false;
      fit.un = true;
      open = false;
    } else if (std::sscanf(line, " for UN error_un= %ld, b_un=%d", &fit.uniformError,
                           &fit.uniformWidth) == 2) {
    } else if (std::sscanf(line, " maxim: %d in %d", &fit.peakCount, &fit.peakLevel) == 2) {
      fit.peaked = true;
    } else if (std::sscanf(line, " b_optim1=%d ; error_min1=" HISTSEG_WORD, &fit.width1, error) ==
               2) {
      fit.error1 = printed(error);
    } else if (std::sscanf(line, " b_optim2=%d ; error_min2=" HISTSEG_WORD, &fit.width2, error) ==
               2) {
      // Cannot take a b_optim1 or b_optim2 line, since the pattern wants "=" right after
      // "b_optim".
      fit.error2 = printed(error);
    } else if (std::sscanf(line, " b_optim=%d ; error_min=" HISTSEG_WORD, &fit.width, error) == 2) {
      fit.error = printed(error);
      fit.complete = fit.peaked;
      open = false;
    }
  });
  return fits;
}

std::vector<PrintedWidening> parseWidenings(std::string_view trace) {
  std::vector<PrintedWidening> widenings;
  // Between the opening and the closing limits line of one widening; the closing
  // line is told from a new opening one by the error line that precedes it.
  bool open = false;
  bool errorSeen = false;
  forEachLine(trace, [&](const char* line) {
    int lower = 0;
    int upper = 0;
    int width = 0;
    if (std::sscanf(line, " prag1=%d, prag2=%d, b_optim=%d", &lower, &upper, &width) == 3) {
      // For example, 40, 60 with width 25, then an error line, then 35, 66 with width 25 make one
      // record, 40..60 widened to 35..66. Without the error line, or with another width, the
      // second limits line starts a new record and the first stays incomplete.
      if (open && errorSeen && widenings.back().width == width) {
        PrintedWidening& w = widenings.back();
        w.lowerAfter = lower;
        w.upperAfter = upper;
        w.complete = true;
        open = false;
      } else {
        PrintedWidening w;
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
    PrintedWidening& w = widenings.back();
    char distance[kWord] = {};
    char residual[kWord] = {};
    char unused[kWord] = {};
    char error[kWord] = {};
    // Reads the buffers by reference, so it may be called only after a scan has filled all three.
    const auto test = [&] {
      return PrintedLimitTest{printed(distance), printed(residual), printed(unused)};
    };
    if (std::sscanf(line, " LEFT: e_q=" HISTSEG_WORD ", e_q1=" HISTSEG_WORD ", e_q2=" HISTSEG_WORD,
                    distance, residual, unused) == 3) {
      w.left.push_back(test());
    } else if (std::sscanf(line,
                           " RIGHT: e_q=" HISTSEG_WORD ", e_q1=" HISTSEG_WORD
                           ", e_q2=" HISTSEG_WORD,
                           distance, residual, unused) == 3) {
      // The width on this line goes to the local variable only; the record keeps the one from its
      // opening line.
      w.right.push_back(test());
    } else if (std::sscanf(line, " b_optim=%d ; error_min=" HISTSEG_WORD, &width, error) == 2) {
      w.error = printed(error);
      errorSeen = true;
    }
  });
  return widenings;
}

std::vector<PrintedValue> parseEcho(std::string_view trace) {
  std::vector<PrintedValue> echo;
  constexpr std::string_view kBanner = "Matricea initiala a imaginii: \n";
  constexpr std::string_view kDash = "  -  ";
  const std::size_t banner = trace.find(kBanner);
  if (banner == std::string_view::npos) return echo;
  const char* p = trace.data() + banner + kBanner.size();
  const char* const end = trace.data() + trace.size();
  for (;;) {
    PrintedValue v;
    // from_chars needs no terminator, so the view is read in place. It skips no blanks either, so
    // whatever follows the last tab and is not a number ends the echo.
    auto [afterCount, countError] = std::from_chars(p, end, v.count);
    if (countError != std::errc{} || std::string_view(afterCount, static_cast<std::size_t>(end - afterCount)).substr(
                                         0, kDash.size()) != kDash) {
      break;
    }
    // Stepping over the dash stays within the trace only because the check above found it there.
    auto [afterValue, valueError] = std::from_chars(afterCount + kDash.size(), end, v.value);
    // A value counts only with its tab: "1  -  200\t2  -  207" yields just the first pair. The end
    // is tested before the character is read.
    if (valueError != std::errc{} || afterValue == end || *afterValue != '\t') break;
    echo.push_back(v);
    p = afterValue + 1;
  }
  return echo;
}

#undef HISTSEG_WORD

}  // namespace histseg::testing
