// What must hold after every stage of the run, whatever the input was. The fuzz
// targets call these checks; a broken one prints what it saw and aborts, which the
// fuzzer reports as a crash together with the input that caused it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"

#define HISTSEG_FUZZ_CHECK(condition, ...)                                     \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "invariant broken (%s:%d): %s\n  ", __FILE__,       \
                   __LINE__, #condition);                                      \
      std::fprintf(stderr, __VA_ARGS__);                                       \
      std::fprintf(stderr, "\n");                                              \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace histseg::fuzz {

// Drops the trace and the error lines like silentConsole(), but counts the pauses,
// so a target can tell that none was skipped and none added.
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

// A pixel of gray g in 1..255 takes 25 * (1 + the number of levels 1..g-1 whose cell
// is nonzero); every other pixel keeps what `startOut` held there.
inline void checkLevelled(const Marks& P, const Image& matr, const Image& startOut,
                          const Image& out) {
  std::int32_t classOf[kLevels] = {};
  int below = 0;
  for (int g = 1; g < kLevels; ++g) {
    classOf[g] = kClassStep * (1 + below);
    below += P[at(g)] != kNoMark;
  }
  for (int i = 0; i < kImageRows; ++i) {
    for (int j = 0; j < kImageCols; ++j) {
      const std::int32_t g = matr[at(i)][at(j)];
      const std::int32_t want = g >= 1 && g <= kMaxLevel ? classOf[g] : startOut[at(i)][at(j)];
      const std::int32_t got = out[at(i)][at(j)];
      HISTSEG_FUZZ_CHECK(got == want, "level: pixel %d,%d of gray %d became %d, expected %d", i,
                         j, static_cast<int>(g), static_cast<int>(got), static_cast<int>(want));
      HISTSEG_FUZZ_CHECK(got == startOut[at(i)][at(j)] || got % kClassStep == 0,
                         "level: pixel %d,%d is %d", i, j, static_cast<int>(got));
    }
  }
}

}  // namespace histseg::fuzz
