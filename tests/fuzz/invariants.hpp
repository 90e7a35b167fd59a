// What must hold after every stage of the run, whatever the input was. The fuzz
// targets call these checks; a broken one prints what it saw and aborts, which the
// fuzzer reports as a crash together with the input that caused it.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "histseg/result.hpp"
#include "fuzz/fuzz_input.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"


namespace histseg::fuzz {

// Drops the trace and the error lines but counts the pauses, so a target can tell
// that none was skipped and none added. Unlike SilentConsole it asks for the trace,
// so every line of it is still formatted, with whatever values the input led to.
class CountingNullConsole final : public Console {
 public:
  void write(const char*, std::size_t) override {}
  void pause() override { ++pauses; }
  void error(const char*, std::size_t) override {}
  int pauses = 0;
};

inline std::size_t at(int level) { return static_cast<std::size_t>(level); }

// Every count of a histogram lies in 0..28 900: no image has more pixels than that,
// and neither an average nor a median of such counts leaves that range.
inline void checkCountRange(const Histogram& H, const char* stage) {
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(H[at(g)] >= 0 && H[at(g)] <= kPixelCount, "%s: H[%d] = %d", stage, g,
                       static_cast<int>(H[at(g)]));
  }
}

// The raw histogram is exactly the count of every gray level 0..255 of the image;
// values outside that range are left out, so the counts add up to at most 28 900.
inline void checkRawHistogram(const Image& matr, const Histogram& H) {
  Histogram expected{};
  for (const ImageRow& row : matr) {
    for (const std::int32_t v : row) {
      if (v >= 0 && v <= kMaxLevel) ++expected[at(v)];
    }
  }
  std::int64_t sum = 0;
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(H[at(g)] == expected[at(g)], "raw H[%d] = %d, the image has %d", g,
                       static_cast<int>(H[at(g)]), static_cast<int>(expected[at(g)]));
    sum += H[at(g)];
  }
  checkCountRange(H, "raw histogram");
  HISTSEG_FUZZ_CHECK(sum <= kPixelCount, "raw counts add up to %lld", static_cast<long long>(sum));
}

inline void checkMarkValues(const Marks& P, const char* stage) {
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(P[at(g)] == kNoMark || P[at(g)] == kFlatMark || P[at(g)] == kGaussMark,
                       "%s: Prags[%d] = %d", stage, g, static_cast<int>(P[at(g)]));
  }
}

// After the flat-interval stage only quasi-constant marks exist, never on level 255,
// and only where a scan window starts or ends.
inline void checkFlatMarks(const Marks& P) {
  bool windowLimit[kLevels] = {};
  for (int k = 0; k < kScanWindows; ++k) {
    const int first = k * kScanStep;
    const int last = first + kScanWidth - 1 < kMaxLevel ? first + kScanWidth - 1 : kMaxLevel - 1;
    windowLimit[first] = true;
    windowLimit[last] = true;
  }
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(P[at(g)] == kNoMark || P[at(g)] == kFlatMark, "flat: Prags[%d] = %d", g,
                       static_cast<int>(P[at(g)]));
    HISTSEG_FUZZ_CHECK(P[at(g)] == kNoMark || windowLimit[g],
                       "flat: mark on level %d, which no scan window starts or ends on", g);
  }
  HISTSEG_FUZZ_CHECK(P[at(kMaxLevel)] == kNoMark, "flat: level 255 is marked");
}

// The screening and the fit only add Gauss marks: a mark that was there stays a mark.
inline void checkNoMarkLost(const Marks& before, const Marks& after, const char* stage) {
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(before[at(g)] == kNoMark || after[at(g)] != kNoMark,
                       "%s: the mark %d on level %d was removed", stage,
                       static_cast<int>(before[at(g)]), g);
    HISTSEG_FUZZ_CHECK(after[at(g)] == before[at(g)] || after[at(g)] == kGaussMark,
                       "%s: level %d went from %d to %d", stage, g,
                       static_cast<int>(before[at(g)]), static_cast<int>(after[at(g)]));
  }
}

// The fit, checked against its own definition: the intervals between the marks it
// was given (levels 1..255, a cell above 0 or level 255 closes one), the peaked ones
// among them (centre count strictly above both limit counts) and nothing else get
// Gauss marks on both limits, and each of the first 20 has a width of 3..7199 and a
// finite error >= 0 recorded in ascending order. Entries past the last fit keep the
// zero they started with.
inline void checkFit(const Histogram& H, const Marks& before, const Marks& after,
                     const ErrorTable& Errors, const WidthTable& Bs) {
  checkMarkValues(after, "fit");
  Marks expected = before;
  int peaked = 0;
  int lower = 0;
  for (int j = 1; j < kLevels; ++j) {
    if (before[at(j)] <= kNoMark && j != kMaxLevel) continue;
    const int center = (lower + j) / 2;
    if (H[at(center)] > H[at(lower)] && H[at(center)] > H[at(j)]) {
      expected[at(lower)] = kGaussMark;
      expected[at(j)] = kGaussMark;
      ++peaked;
    }
    lower = j;
  }
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(after[at(g)] == expected[at(g)], "fit: Prags[%d] = %d, expected %d", g,
                       static_cast<int>(after[at(g)]), static_cast<int>(expected[at(g)]));
  }
  for (int k = 0; k < kFitTableSize; ++k) {
    if (k < peaked) {
      HISTSEG_FUZZ_CHECK(Bs[at(k)] >= kFirstWidth && Bs[at(k)] <= kLastWidth,
                         "fit: width %d of fit %d", static_cast<int>(Bs[at(k)]), k);
      HISTSEG_FUZZ_CHECK(std::isfinite(Errors[at(k)]) && Errors[at(k)] >= 0.0f,
                         "fit: error %g of fit %d", static_cast<double>(Errors[at(k)]), k);
    } else {
      HISTSEG_FUZZ_CHECK(Bs[at(k)] == 0 && Errors[at(k)] == 0.0f,
                         "fit: entry %d written, but only %d intervals are peaked", k, peaked);
    }
  }
}

// The widening moves Gauss marks outwards: a moved limit clears the cells it passes
// and leaves a 2 where it stops, so marks never become more, and no quasi-constant
// mark is ever created.
inline void checkWidening(const Marks& before, const Marks& after) {
  checkMarkValues(after, "widen");
  int marksBefore = 0;
  int marksAfter = 0;
  for (int g = 0; g < kLevels; ++g) {
    marksBefore += before[at(g)] != kNoMark;
    marksAfter += after[at(g)] != kNoMark;
    HISTSEG_FUZZ_CHECK(after[at(g)] != kFlatMark || before[at(g)] == kFlatMark,
                       "widen: a quasi-constant mark appeared on level %d", g);
  }
  HISTSEG_FUZZ_CHECK(marksAfter <= marksBefore, "widen: %d marks became %d", marksBefore,
                     marksAfter);
}

// The class level of every gray 0..255 under the closing levels of `P`, worked out
// here: 0 for gray 0, 25 * (1 + the closing levels below g) for g in 1..255.
inline std::array<std::int32_t, kLevels> expectedLevels(const Marks& P) {
  std::array<std::int32_t, kLevels> level{};
  int below = 0;
  for (int g = 1; g < kLevels; ++g) {
    level[at(g)] = kClassStep * (1 + below);
    below += P[at(g)] != kNoMark;
  }
  return level;
}

// A pixel of gray g in 1..255 takes 25 * (1 + the number of levels 1..g-1 whose cell
// is nonzero); every other pixel keeps what `startOut` held there.
inline void checkLevelled(const Marks& P, const Image& matr, const Image& startOut,
                          const Image& out) {
  const std::array<std::int32_t, kLevels> classOf = expectedLevels(P);
  for (int i = 0; i < kImageRows; ++i) {
    for (int j = 0; j < kImageCols; ++j) {
      const std::int32_t g = matr[at(i)][at(j)];
      const std::int32_t want = g >= 1 && g <= kMaxLevel ? classOf[at(g)] : startOut[at(i)][at(j)];
      const std::int32_t got = out[at(i)][at(j)];
      HISTSEG_FUZZ_CHECK(got == want, "level: pixel %d,%d of gray %d became %d, expected %d", i,
                         j, static_cast<int>(g), static_cast<int>(got), static_cast<int>(want));
      HISTSEG_FUZZ_CHECK(got == startOut[at(i)][at(j)] || got % kClassStep == 0,
                         "level: pixel %d,%d is %d", i, j, static_cast<int>(got));
    }
  }
}

// ---------------------------------------------------------------------------------
// The records the stages hand back, against the arrays they worked on. A record is
// what the trace prints, so a wrong one is a wrong trace line as well.

inline bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// True when level j closes an interval of the walk over `P`.
inline bool closes(const Marks& P, int j) { return P[at(j)] > kNoMark || j == kMaxLevel; }

// The flat stage's windows, from the histogram alone: each window's extremes, ratio
// and verdict, the runs of flat windows they make, the longest run (the later on
// ties), and the marks, which are exactly the ends of the runs.
inline void checkFlatRecord(const Histogram& H, const FlatResult& r, const Marks& P) {
  HISTSEG_FUZZ_CHECK(r.windows.size() == kScanWindows, "flat: %zu windows", r.windows.size());
  std::vector<FlatRun> runs;
  int inRun = 0;
  for (int k = 0; k < kScanWindows; ++k) {
    const ScanWindow& w = r.windows[at(k)];
    const int first = k * kScanStep;
    const int last = first + kScanWidth - 1 < kMaxLevel ? first + kScanWidth - 1 : kMaxLevel - 1;
    HISTSEG_FUZZ_CHECK(w.index == k && w.first == first && w.last == last,
                       "flat: window %d is #%d over %d..%d", k, w.index, w.first, w.last);
    std::int32_t vmax = H[at(first)];
    std::int32_t vmin = vmax;
    for (int g = first; g <= last; ++g) {
      vmax = H[at(g)] > vmax ? H[at(g)] : vmax;
      vmin = H[at(g)] < vmin ? H[at(g)] : vmin;
    }
    HISTSEG_FUZZ_CHECK(w.vmax == vmax && w.vmin == vmin, "flat: window %d has %d..%d, not %d..%d",
                       k, static_cast<int>(w.vmin), static_cast<int>(w.vmax),
                       static_cast<int>(vmin), static_cast<int>(vmax));
    const float ratio =
        static_cast<float>(static_cast<double>(vmax - vmin) / static_cast<double>(last - first + 1));
    HISTSEG_FUZZ_CHECK(sameBits(w.ratio, ratio), "flat: window %d ratio %.9g, expected %.9g", k,
                       static_cast<double>(w.ratio), static_cast<double>(ratio));
    HISTSEG_FUZZ_CHECK(w.flat == (ratio <= kFlatnessLimit), "flat: window %d ratio %g called %s",
                       k, static_cast<double>(ratio), w.flat ? "flat" : "not flat");
    if (w.flat) {
      if (inRun == 0) runs.push_back(FlatRun{0, first, last});
      ++inRun;
      runs.back().windows = inRun;
      runs.back().upper = last;
    } else {
      inRun = 0;
    }
  }
  HISTSEG_FUZZ_CHECK(r.runs.size() == runs.size(), "flat: %zu runs recorded, the windows make %zu",
                     r.runs.size(), runs.size());
  Marks expected{};
  int longest = 0;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const FlatRun& got = r.runs[n];
    HISTSEG_FUZZ_CHECK(got.windows == runs[n].windows && got.lower == runs[n].lower &&
                           got.upper == runs[n].upper,
                       "flat: run %zu is %d windows %d..%d, expected %d windows %d..%d", n,
                       got.windows, got.lower, got.upper, runs[n].windows, runs[n].lower,
                       runs[n].upper);
    expected[at(got.lower)] = kFlatMark;
    expected[at(got.upper)] = kFlatMark;
    if (got.windows > longest) longest = got.windows;
  }
  HISTSEG_FUZZ_CHECK(r.found == !runs.empty(), "flat: found = %d with %zu runs", r.found,
                     runs.size());
  if (r.found) {
    HISTSEG_FUZZ_CHECK(r.longestWindows == longest, "flat: longest run %d windows, expected %d",
                       r.longestWindows, longest);
    const FlatRun* later = nullptr;
    for (const FlatRun& run : runs) {
      if (run.windows == longest) later = &run;
    }
    HISTSEG_FUZZ_CHECK(r.longestLower == later->lower && r.longestUpper == later->upper,
                       "flat: longest run %d..%d, expected %d..%d",
                       static_cast<int>(r.longestLower), static_cast<int>(r.longestUpper),
                       later->lower, later->upper);
  }
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(P[at(g)] == expected[at(g)], "flat: Prags[%d] = %d, the runs give %d", g,
                       static_cast<int>(P[at(g)]), static_cast<int>(expected[at(g)]));
  }
}

// Sum of the six counts from `first` in steps of `step`, each cut to a whole sixth:
// the screening's means, which are whole numbers far below 2^24 and so exact in float.
inline float sixthsSum(const Histogram& H, int first, int step) {
  std::int32_t sum = 0;
  for (int i = 0; i < kMeanSpan; ++i) sum += H[at(first + step * i)] / kMeanSpan;
  return static_cast<float>(sum);
}

// The screening: every interval of `before` cut into sub-intervals that start every
// 18 levels and are 24 levels long, the last one stretched to the interval's end (a
// tail shorter than 18 levels is left out); each with its three means, and Gauss
// marks on the limits of exactly the ones whose centre mean stands above both edges.
inline void checkScreened(const Histogram& H, const Marks& before, const Marks& after,
                          const std::vector<ScreenedInterval>& screened) {
  Marks expected = before;
  std::size_t n = 0;
  int lower = 0;
  for (int j = 1; j < kLevels; ++j) {
    if (!closes(before, j)) continue;
    for (int k = lower; k < j; k += kSubStep) {
      const int upper = k + kSubWidth - 1 < j ? k + kSubWidth - 1 : j;
      if (upper - k + 1 < kSubMinWidth) continue;
      HISTSEG_FUZZ_CHECK(n < screened.size(), "screen: %zu records, sub-interval %d..%d missing",
                         screened.size(), k, upper);
      const ScreenedInterval& s = screened[n++];
      HISTSEG_FUZZ_CHECK(s.lower == k && s.upper == upper,
                         "screen: record %zu is %d..%d, expected %d..%d", n - 1, s.lower,
                         s.upper, k, upper);
      const float left = sixthsSum(H, k, 1);
      const float right = sixthsSum(H, upper, -1);
      const float centre = sixthsSum(H, (k + upper) / 2 - kMeanSpan / 2, 1);
      HISTSEG_FUZZ_CHECK(s.meanLeft == left && s.meanRight == right && s.meanCenter == centre,
                         "screen: %d..%d means %g %g %g, expected %g %g %g", k, upper,
                         static_cast<double>(s.meanLeft), static_cast<double>(s.meanRight),
                         static_cast<double>(s.meanCenter), static_cast<double>(left),
                         static_cast<double>(right), static_cast<double>(centre));
      const bool peaked = centre > left && centre > right;
      HISTSEG_FUZZ_CHECK(s.marked == peaked, "screen: %d..%d marked = %d", k, upper, s.marked);
      if (peaked) {
        expected[at(k)] = kGaussMark;
        expected[at(upper)] = kGaussMark;
      }
    }
    lower = j;
  }
  HISTSEG_FUZZ_CHECK(n == screened.size(), "screen: %zu records, the intervals make %zu",
                     screened.size(), n);
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(after[at(g)] == expected[at(g)], "screen: Prags[%d] = %d, expected %d", g,
                       static_cast<int>(after[at(g)]), static_cast<int>(expected[at(g)]));
  }
}

// The peak of from..to as both Gaussian stages take it: the count there is the
// highest of the range, and no lower level of the range has it.
inline void checkPeak(const Histogram& H, int from, int to, int peak, std::int32_t count,
                      const char* stage) {
  HISTSEG_FUZZ_CHECK(peak >= from && peak <= to && count == H[at(peak)],
                     "%s: peak %d (count %d) of %d..%d", stage, peak, static_cast<int>(count),
                     from, to);
  for (int x = from; x <= to; ++x) {
    HISTSEG_FUZZ_CHECK(H[at(x)] < count || (H[at(x)] == count && x >= peak),
                       "%s: level %d of %d..%d has %d, the peak %d has %d", stage, x, from, to,
                       static_cast<int>(H[at(x)]), peak, static_cast<int>(count));
  }
}

// One half's fitted width against the error it stands for: the error is exactly
// halfError at that width, and with `neighbours` the widths either side are no better
// (the one below strictly worse: the search keeps the first of equal errors).
inline void checkHalfFit(const Histogram& H, int from, int to, int peak, std::int32_t height,
                         std::int32_t width, float error, bool neighbours, const char* half) {
  HISTSEG_FUZZ_CHECK(width >= kFirstWidth && width <= kLastWidth, "fit: %s width %d", half,
                     static_cast<int>(width));
  const float exact = halfError(H, from, to, peak, height, width);
  HISTSEG_FUZZ_CHECK(sameBits(error, exact), "fit: %s %d..%d width %d error %.9g, halfError %.9g",
                     half, from, to, static_cast<int>(width), static_cast<double>(error),
                     static_cast<double>(exact));
  if (!neighbours) return;
  if (width > kFirstWidth) {
    const float below = halfError(H, from, to, peak, height, width - 1);
    HISTSEG_FUZZ_CHECK(below > error, "fit: %s %d..%d width %d beats %d (%.9g <= %.9g)", half,
                       from, to, static_cast<int>(width - 1), static_cast<int>(width),
                       static_cast<double>(below), static_cast<double>(error));
  }
  if (width < kLastWidth) {
    const float above = halfError(H, from, to, peak, height, width + 1);
    HISTSEG_FUZZ_CHECK(above >= error, "fit: %s %d..%d width %d beats %d (%.9g < %.9g)", half,
                       from, to, static_cast<int>(width + 1), static_cast<int>(width),
                       static_cast<double>(above), static_cast<double>(error));
  }
}

// The fit's records: one per interval of `before`, in order; the peaked ones with their
// peak, both half widths, their mean and the errors as halfError gives them; the first
// 20 peaked ones in table entries 0..19 holding the same width and error, every other
// record -1; the unpeaked ones with nothing past the limit counts.
inline void checkFitRecords(const Histogram& H, const Marks& before,
                            const std::vector<FitRecord>& fits, const ErrorTable& Errors,
                            const WidthTable& Bs, bool neighbours) {
  std::size_t n = 0;
  int entry = 0;
  int lower = 0;
  for (int j = 1; j < kLevels; ++j) {
    if (!closes(before, j)) continue;
    HISTSEG_FUZZ_CHECK(n < fits.size(), "fit: %zu records, interval %d..%d missing", fits.size(),
                       lower, j);
    const FitRecord& f = fits[n++];
    const int center = (lower + j) / 2;
    HISTSEG_FUZZ_CHECK(f.lower == lower && f.upper == j && f.center == center,
                       "fit: record %zu is %d..%d centre %d, expected %d..%d centre %d", n - 1,
                       f.lower, f.upper, f.center, lower, j, center);
    HISTSEG_FUZZ_CHECK(f.centerCount == H[at(center)] && f.lowerCount == H[at(lower)] &&
                           f.upperCount == H[at(j)],
                       "fit: %d..%d counts %d %d %d", lower, j, static_cast<int>(f.lowerCount),
                       static_cast<int>(f.centerCount), static_cast<int>(f.upperCount));
    const bool peaked = f.centerCount > f.lowerCount && f.centerCount > f.upperCount;
    HISTSEG_FUZZ_CHECK(f.peaked == peaked, "fit: %d..%d peaked = %d", lower, j, f.peaked);
    if (!peaked) {
      HISTSEG_FUZZ_CHECK(f.peakLevel == 0 && f.peakCount == 0 && f.width1 == 0 &&
                             f.width2 == 0 && f.width == 0 && f.error1 == 0.0f &&
                             f.error2 == 0.0f && f.error == 0.0f && f.tableEntry == -1,
                         "fit: the flat interval %d..%d has fit values", lower, j);
      lower = j;
      continue;
    }
    checkPeak(H, lower, j, f.peakLevel, f.peakCount, "fit");
    const int peak = f.peakLevel;
    checkHalfFit(H, lower, peak, peak, f.peakCount, f.width1, f.error1, neighbours, "left");
    checkHalfFit(H, peak, j, peak, f.peakCount, f.width2, f.error2, neighbours, "right");
    HISTSEG_FUZZ_CHECK(f.width == (f.width1 + f.width2) / 2, "fit: %d..%d width %d of %d and %d",
                       lower, j, static_cast<int>(f.width), static_cast<int>(f.width1),
                       static_cast<int>(f.width2));
    const float both = halfError(H, lower, peak, peak, f.peakCount, f.width) +
                       halfError(H, peak, j, peak, f.peakCount, f.width);
    HISTSEG_FUZZ_CHECK(sameBits(f.error, both), "fit: %d..%d error %.9g, expected %.9g", lower, j,
                       static_cast<double>(f.error), static_cast<double>(both));
    const int want = entry < kFitTableSize ? entry : -1;
    HISTSEG_FUZZ_CHECK(f.tableEntry == want, "fit: peaked interval %d has table entry %d", entry,
                       f.tableEntry);
    if (want >= 0) {
      HISTSEG_FUZZ_CHECK(Bs[at(want)] == f.width && sameBits(Errors[at(want)], f.error),
                         "fit: table entry %d holds %d / %g, the record %d / %g", want,
                         static_cast<int>(Bs[at(want)]), static_cast<double>(Errors[at(want)]),
                         static_cast<int>(f.width), static_cast<double>(f.error));
    }
    ++entry;
    lower = j;
  }
  HISTSEG_FUZZ_CHECK(n == fits.size(), "fit: %zu records, the intervals make %zu", fits.size(), n);
}

// One side of a widening: the levels tested step away from the old limit one at a
// time, each taken exactly when the distance outweighs the residual (computed here
// from the bell), every test but the last taken, and the last one not taken unless
// the walk ran out of levels. Returns the new limit.
inline int checkLimitTests(const Histogram& H, const WideningRecord& w,
                           const std::vector<LimitTest>& tests, int start, int step, int end,
                           const char* side) {
  int limit = start;
  for (std::size_t k = 0; k < tests.size(); ++k) {
    const LimitTest& t = tests[k];
    const int level = start + step * static_cast<int>(k + 1);
    HISTSEG_FUZZ_CHECK(t.level == level, "widen %s: test %zu on level %d, expected %d", side, k,
                       t.level, level);
    const float residual =
        static_cast<float>(bellResidual(H, level, w.peakCount, w.peakLevel, w.width));
    HISTSEG_FUZZ_CHECK(sameBits(t.residual, residual), "widen %s: level %d residual %.9g, bell %.9g",
                       side, level, static_cast<double>(t.residual), static_cast<double>(residual));
    HISTSEG_FUZZ_CHECK(t.taken == (std::fabs(t.distance) > std::fabs(t.residual)),
                       "widen %s: level %d distance %g residual %g taken = %d", side, level,
                       static_cast<double>(t.distance), static_cast<double>(t.residual), t.taken);
    if (k + 1 < tests.size()) {
      HISTSEG_FUZZ_CHECK(t.taken, "widen %s: level %d not taken, yet the walk went on", side,
                         level);
    } else {
      HISTSEG_FUZZ_CHECK(!t.taken || level == end,
                         "widen %s: level %d taken, yet the walk stopped there", side, level);
    }
    if (t.taken) limit = level;
  }
  HISTSEG_FUZZ_CHECK(!tests.empty() || start == end, "widen %s: no level tested from %d", side,
                     start);
  return limit;
}

// The widening's records: pairs in ascending table order, only for entries that hold
// a width (> 0), each with its fitted width, the peak of its old interval, limit tests
// that explain where the limits went, and the error of the bell over the new interval.
inline void checkWideningRecords(const Histogram& H, const std::vector<WideningRecord>& widenings,
                                 const WidthTable& Bs) {
  int previous = -1;
  for (const WideningRecord& w : widenings) {
    HISTSEG_FUZZ_CHECK(w.tableEntry > previous && w.tableEntry < kFitTableSize,
                       "widen: table entry %d after %d", w.tableEntry, previous);
    previous = w.tableEntry;
    HISTSEG_FUZZ_CHECK(Bs[at(w.tableEntry)] > 0 && w.width == Bs[at(w.tableEntry)],
                       "widen: entry %d widened with %d, the table holds %d", w.tableEntry,
                       static_cast<int>(w.width), static_cast<int>(Bs[at(w.tableEntry)]));
    HISTSEG_FUZZ_CHECK(w.lowerBefore >= 0 && w.lowerBefore < w.upperBefore &&
                           w.upperBefore <= kMaxLevel,
                       "widen: entry %d pair %d..%d", w.tableEntry, w.lowerBefore, w.upperBefore);
    checkPeak(H, w.lowerBefore, w.upperBefore, w.peakLevel, w.peakCount, "widen");
    const int lowerAfter = checkLimitTests(H, w, w.left, w.lowerBefore, -1, 0, "left");
    const int upperAfter = checkLimitTests(H, w, w.right, w.upperBefore, 1, kMaxLevel, "right");
    HISTSEG_FUZZ_CHECK(w.lowerAfter == lowerAfter && w.upperAfter == upperAfter,
                       "widen: entry %d went to %d..%d, its tests say %d..%d", w.tableEntry,
                       w.lowerAfter, w.upperAfter, lowerAfter, upperAfter);
    const float error = halfError(H, w.lowerAfter, w.peakLevel, w.peakLevel, w.peakCount, w.width) +
                        halfError(H, w.peakLevel, w.upperAfter, w.peakLevel, w.peakCount, w.width);
    HISTSEG_FUZZ_CHECK(sameBits(w.error, error), "widen: entry %d error %.9g, expected %.9g",
                       w.tableEntry, static_cast<double>(w.error), static_cast<double>(error));
  }
}

// The classes of the levelling: 1..255 cut after every marked level, levels 25, 50,
// ... in turn, each class's pixels the raw counts of its grays, and every pixel that
// no class holds (gray 0, values outside 0..255, cells no value reached: `outside`)
// counted once.
inline void checkClasses(const Result& r, long outside) {
  HISTSEG_FUZZ_CHECK(!r.classes.empty(), "level: no class");
  long pixels = 0;
  int next = 1;
  for (std::size_t k = 0; k < r.classes.size(); ++k) {
    const LevelClass& c = r.classes[k];
    HISTSEG_FUZZ_CHECK(c.firstGray == next && c.lastGray >= c.firstGray && c.lastGray <= kMaxLevel,
                       "level: class %zu is %d..%d after %d", k, c.firstGray, c.lastGray, next - 1);
    HISTSEG_FUZZ_CHECK(c.level == kClassStep * static_cast<std::int32_t>(k + 1),
                       "level: class %zu has level %d", k, static_cast<int>(c.level));
    for (int g = c.firstGray; g < c.lastGray; ++g) {
      HISTSEG_FUZZ_CHECK(r.widenMarks[at(g)] == kNoMark, "level: class %d..%d spans the mark on %d",
                         c.firstGray, c.lastGray, g);
    }
    HISTSEG_FUZZ_CHECK(closes(r.widenMarks, c.lastGray), "level: class %d..%d ends on no mark",
                       c.firstGray, c.lastGray);
    long count = 0;
    for (int g = c.firstGray; g <= c.lastGray; ++g) count += r.raw[at(g)];
    HISTSEG_FUZZ_CHECK(c.pixels == count, "level: class %d..%d has %ld pixels, the histogram %ld",
                       c.firstGray, c.lastGray, c.pixels, count);
    pixels += c.pixels;
    next = c.lastGray + 1;
  }
  HISTSEG_FUZZ_CHECK(next == kLevels, "level: the classes end on %d", next - 1);
  HISTSEG_FUZZ_CHECK(r.unclassified == outside && pixels + r.unclassified == kPixelCount,
                     "level: %ld pixels in classes, %ld unclassified, %ld outside 1..255", pixels,
                     r.unclassified, outside);
}

// One pass over the pixels: counts every gray 0..255 of `image` and every pixel
// outside 1..255, and tells whether each pixel of `levelled` is the table's level of
// its gray (0 off the scale). This loop of the harness, not of the code under test,
// runs without the sanitizers: its indices are checked where they are formed, and
// instrumented it cost as much as the counting and the levelling it checks.
static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "an image is its cells");

__attribute__((no_sanitize("address", "undefined"))) inline bool pixelsMatch(
    const Image& image, const Image& levelled, const std::array<std::int32_t, kLevels>& levels,
    Histogram& histogram, long& outside) {
  // Plain pointers: nothing instrumented may be called from here, or it is not inlined.
  const auto* in = reinterpret_cast<const std::int32_t*>(&image);
  const auto* out = reinterpret_cast<const std::int32_t*>(&levelled);
  const auto* table = reinterpret_cast<const std::int32_t*>(&levels);
  // Four interleaved partial counts: an image mostly of one gray would otherwise add
  // to the same cell at every pixel, each addition waiting for the one before.
  constexpr int kParts = 4;
  std::int32_t counts[kParts][kLevels] = {};
  bool match = true;
  long off = 0;
  for (int row = 0; row < kImageRows; ++row) {
    const std::int32_t* rowIn = in + row * kImageCols;
    const std::int32_t* rowOut = out + row * kImageCols;
    // A row all of gray 0 levelled to the level of gray 0 (most rows of a short
    // input) is told in one pass that needs no per-pixel lookup.
    std::int32_t grays = 0;
    std::int32_t others = 0;
    for (int j = 0; j < kImageCols; ++j) {
      grays |= rowIn[j];
      others |= rowOut[j] ^ table[0];
    }
    if (grays == 0 && others == 0) {
      counts[0][0] += kImageCols;
      off += kImageCols;
      continue;
    }
    for (int j = 0; j < kImageCols; ++j) {
      const std::int32_t g = rowIn[j];
      const bool onScale = g >= 0 && g <= kMaxLevel;
      const int level = onScale ? g : 0;
      counts[j % kParts][level] += onScale;
      off += g < 1 || g > kMaxLevel;
      match &= rowOut[j] == (onScale ? table[level] : 0);
    }
  }
  auto* total = reinterpret_cast<std::int32_t*>(&histogram);
  for (int g = 0; g < kLevels; ++g) total[g] = counts[0][g] + counts[1][g] + counts[2][g] + counts[3][g];
  outside = off;
  return match;
}

// What the result says of its image, in one pass over the pixels: the raw histogram
// is the count of every gray 0..255; the levelled image is levelTable of the class
// limits applied to every gray 0..255 (0 for any other value), and levelTable is the
// table the limits define; the classes hold every pixel of gray 1..255.
inline void checkImageFigures(const Result& r) {
  const std::array<std::int32_t, kLevels> table = levelTable(r.widenMarks);
  const std::array<std::int32_t, kLevels> expected = expectedLevels(r.widenMarks);
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(table[at(g)] == expected[at(g)], "levelTable: gray %d has level %d, not %d",
                       g, static_cast<int>(table[at(g)]), static_cast<int>(expected[at(g)]));
  }
  Histogram counts{};
  long outside = 0;
  if (!pixelsMatch(r.image, r.levelled, table, counts, outside)) {
    for (int i = 0; i < kImageRows; ++i) {
      for (int j = 0; j < kImageCols; ++j) {
        const std::int32_t g = r.image[at(i)][at(j)];
        const std::int32_t want = g >= 0 && g <= kMaxLevel ? table[at(g)] : 0;
        HISTSEG_FUZZ_CHECK(r.levelled[at(i)][at(j)] == want,
                           "level: pixel %d,%d of gray %d became %d, expected %d", i, j,
                           static_cast<int>(g), static_cast<int>(r.levelled[at(i)][at(j)]),
                           static_cast<int>(want));
      }
    }
  }
  for (int g = 0; g < kLevels; ++g) {
    HISTSEG_FUZZ_CHECK(r.raw[at(g)] == counts[at(g)], "raw H[%d] = %d, the image has %d", g,
                       static_cast<int>(r.raw[at(g)]), static_cast<int>(counts[at(g)]));
  }
  checkClasses(r, outside);
}

// Every stage of a completed analysis, from the snapshots the result keeps: each stage
// against the arrays the one before left, and each record against its stage. With
// `neighbours`, each fitted half width is also checked against the widths beside it.
inline void checkResult(const Result& r, bool neighbours) {
  HISTSEG_FUZZ_CHECK(r.completed, "the analysis did not complete");
  checkImageFigures(r);
  checkCountRange(r.raw, "raw histogram");
  checkCountRange(r.smoothed, "smoothed histogram");
  checkFlatMarks(r.flatMarks);
  checkFlatRecord(r.smoothed, r.flat, r.flatMarks);
  checkMarkValues(r.screenMarks, "screen");
  checkNoMarkLost(r.flatMarks, r.screenMarks, "screen");
  checkScreened(r.smoothed, r.flatMarks, r.screenMarks, r.screened);
  checkFit(r.smoothed, r.screenMarks, r.fitMarks, r.errors_min, r.b_min);
  checkFitRecords(r.smoothed, r.screenMarks, r.fits, r.errors_min, r.b_min, neighbours);
  checkWidening(r.fitMarks, r.widenMarks);
  checkWideningRecords(r.smoothed, r.widenings, r.b_min);
}

// Frees what a result holds beyond its arrays, so that a result kept from one input to
// the next allocates and frees as much within each input (the fuzzer takes more
// allocations than frees in one input for a leak and runs it again to look for it).
// (Assigning {} would not do: it picks the initializer-list assignment, which empties
// a vector but keeps its storage.)
template <typename Records>
void release(Records& records) {
  Records().swap(records);
}

inline void releaseRecords(Result& r) {
  release(r.messages);
  release(r.flat.windows);
  release(r.flat.runs);
  release(r.screened);
  release(r.fits);
  release(r.widenings);
  release(r.classes);
}

// ---------------------------------------------------------------------------------
// Two results of the same input, field by field (floats bit for bit).

#define HISTSEG_FUZZ_SAME(field)                                                      \
  HISTSEG_FUZZ_CHECK(same(a.field, b.field), "%s: %s differs", what, #field)

inline bool same(float x, float y) { return sameBits(x, y); }
inline bool same(long x, long y) { return x == y; }
inline bool same(int x, int y) { return x == y; }
inline bool same(bool x, bool y) { return x == y; }
template <class T, std::size_t N>
bool same(const std::array<T, N>& x, const std::array<T, N>& y) {
  for (std::size_t k = 0; k < N; ++k) {
    if (!same(x[k], y[k])) return false;
  }
  return true;
}
inline bool same(const std::string& x, const std::string& y) { return x == y; }
inline bool same(const ReadSummary& x, const ReadSummary& y) {
  return x.stored == y.stored && x.surplus == y.surplus && x.outOfRange == y.outOfRange &&
         x.malformed == y.malformed && x.bounded == y.bounded;
}
inline bool same(const ScanWindow& x, const ScanWindow& y) {
  return x.index == y.index && x.first == y.first && x.last == y.last && x.vmax == y.vmax &&
         x.vmin == y.vmin && same(x.ratio, y.ratio) && x.flat == y.flat;
}
inline bool same(const FlatRun& x, const FlatRun& y) {
  return x.windows == y.windows && x.lower == y.lower && x.upper == y.upper;
}
inline bool same(const ScreenedInterval& x, const ScreenedInterval& y) {
  return x.lower == y.lower && x.upper == y.upper && same(x.meanLeft, y.meanLeft) &&
         same(x.meanRight, y.meanRight) && same(x.meanCenter, y.meanCenter) &&
         x.marked == y.marked;
}
inline bool same(const FitRecord& x, const FitRecord& y) {
  return x.lower == y.lower && x.upper == y.upper && x.center == y.center &&
         x.centerCount == y.centerCount && x.lowerCount == y.lowerCount &&
         x.upperCount == y.upperCount && x.uniformError == y.uniformError &&
         x.uniformWidth == y.uniformWidth && x.peaked == y.peaked && x.peakLevel == y.peakLevel &&
         x.peakCount == y.peakCount && x.width1 == y.width1 && same(x.error1, y.error1) &&
         x.width2 == y.width2 && same(x.error2, y.error2) && x.width == y.width &&
         same(x.error, y.error) && x.tableEntry == y.tableEntry;
}
inline bool same(const LimitTest& x, const LimitTest& y) {
  return x.level == y.level && same(x.distance, y.distance) && same(x.residual, y.residual) &&
         x.taken == y.taken;
}
inline bool same(const WideningRecord& x, const WideningRecord& y);
inline bool same(const LevelClass& x, const LevelClass& y);
template <class T>
bool same(const std::vector<T>& x, const std::vector<T>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!same(x[k], y[k])) return false;
  }
  return true;
}
inline bool same(const WideningRecord& x, const WideningRecord& y) {
  return x.tableEntry == y.tableEntry && x.lowerBefore == y.lowerBefore &&
         x.upperBefore == y.upperBefore && x.width == y.width && x.peakLevel == y.peakLevel &&
         x.peakCount == y.peakCount && same(x.left, y.left) && same(x.right, y.right) &&
         x.lowerAfter == y.lowerAfter && x.upperAfter == y.upperAfter && same(x.error, y.error);
}
inline bool same(const LevelClass& x, const LevelClass& y) {
  return x.firstGray == y.firstGray && x.lastGray == y.lastGray && x.level == y.level &&
         x.pixels == y.pixels;
}

inline void checkSameResult(const Result& a, const Result& b, const char* what) {
  HISTSEG_FUZZ_SAME(read);
  HISTSEG_FUZZ_SAME(messages);
  HISTSEG_FUZZ_SAME(image);
  HISTSEG_FUZZ_SAME(raw);
  HISTSEG_FUZZ_SAME(smoothed);
  HISTSEG_FUZZ_SAME(flatMarks);
  HISTSEG_FUZZ_SAME(screenMarks);
  HISTSEG_FUZZ_SAME(fitMarks);
  HISTSEG_FUZZ_SAME(widenMarks);
  HISTSEG_FUZZ_SAME(flat.windows);
  HISTSEG_FUZZ_SAME(flat.runs);
  HISTSEG_FUZZ_SAME(flat.found);
  HISTSEG_FUZZ_SAME(flat.longestWindows);
  HISTSEG_FUZZ_SAME(flat.longestLower);
  HISTSEG_FUZZ_SAME(flat.longestUpper);
  HISTSEG_FUZZ_SAME(screened);
  HISTSEG_FUZZ_SAME(fits);
  HISTSEG_FUZZ_SAME(errors_min);
  HISTSEG_FUZZ_SAME(b_min);
  HISTSEG_FUZZ_SAME(widenings);
  HISTSEG_FUZZ_SAME(classes);
  HISTSEG_FUZZ_SAME(unclassified);
  HISTSEG_FUZZ_SAME(levelled);
  HISTSEG_FUZZ_SAME(completed);
  HISTSEG_FUZZ_SAME(status);
}

}  // namespace histseg::fuzz
