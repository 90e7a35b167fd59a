#include <cstddef>
#include <cstdint>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "intervals/intervals.hpp"

namespace histseg {
namespace {

// The scan windows are fixed: window k starts 18k levels up and is 24 levels wide,
// except the last, which stops short of level 255 so that level never takes part.
constexpr int kLastWindow = kScanWindows - 1;
constexpr int kLastScannedLevel = kMaxLevel - 1;

constexpr int windowFirst(int k) { return k * kScanStep; }

constexpr int windowLast(int k) {
  const int full = windowFirst(k) + kScanWidth - 1;
  return full < kLastScannedLevel ? full : kLastScannedLevel;
}

// Spread of the counts divided by the number of levels, rounded to single precision
// as the flatness test and the trace both see it. The difference wraps like 32-bit
// hardware arithmetic instead of overflowing on absurd counts.
float flatnessRatio(std::int32_t vmax, std::int32_t vmin, int cont) {
  const auto spread = static_cast<std::int32_t>(static_cast<std::uint32_t>(vmax) -
                                                static_cast<std::uint32_t>(vmin));
  return static_cast<float>(static_cast<double>(spread) / static_cast<double>(cont));
}

}  // namespace

// Rewrites every cell of `Prags`: kFlatMark at both ends of each run of flat windows,
// kNoMark elsewhere. `pragm1`/`pragm2` change only when some window was flat.
FlatResult pragHNT(Console& out, const Histogram& H, std::int32_t& pragm1, std::int32_t& pragm2,
                   Marks& Prags) {
  Prags.fill(kNoMark);
  FlatResult found;
  found.windows.reserve(kScanWindows);

  int fl = 0;
  int pprag = 0;
  int ppragm = 0;
  int prag01 = 0;
  int prag02 = 0;

  for (int k1 = 0; k1 < kScanWindows; ++k1) {
    const int a = windowFirst(k1);
    const int b = windowLast(k1);
    std::int32_t VMax = H[static_cast<std::size_t>(a)];
    std::int32_t VMin = VMax;
    for (int i = a + 1; i <= b; ++i) {
      const std::int32_t v = H[static_cast<std::size_t>(i)];
      if (v > VMax) VMax = v;
      if (v < VMin) VMin = v;
    }
    const int cont = b - a + 1;
    const float res = flatnessRatio(VMax, VMin, cont);
    const bool flat = res <= kFlatnessLimit;
    const bool previousFlat = fl != 0;
    found.windows.push_back(ScanWindow{k1, a, b, VMax, VMin, res, flat});

    if (flat) {
      trace(out, "\n Interval %d; prag1=%d, prag2=%d,  VMax= %li, VMin=%li, res=%f \n", k1, a, b,
            static_cast<long>(VMax), static_cast<long>(VMin), static_cast<double>(res));
      if (!previousFlat) prag01 = a;
      prag02 = b;
      ++pprag;
      fl = 1;
    } else {
      fl = 0;
    }

    // The last window closes its run itself: there is no next window to end it.
    const bool runCloses = flat ? k1 == kLastWindow : previousFlat;
    if (runCloses) {
      // A later run of the same length replaces the earlier one.
      if (pprag >= ppragm) {
        pragm1 = prag01;
        pragm2 = prag02;
        ppragm = pprag;
      }
      found.runs.push_back(FlatRun{pprag, prag01, prag02});
      trace(out,
            "\n Continuous quasi-constant interval %d with the limits (thresholds):  %d si %d \n",
            pprag, prag01, prag02);
      Prags[static_cast<std::size_t>(prag01)] = kFlatMark;
      Prags[static_cast<std::size_t>(prag02)] = kFlatMark;
    }

    if (!flat) {
      pprag = 0;
      trace(out, "\n Interval %d;  VMax= %li; VMin=%li , res=%f \n", k1, static_cast<long>(VMax),
            static_cast<long>(VMin), static_cast<double>(res));
    }

    // The operator inspects each window before the next; the driver's own pause
    // follows the last one.
    if (k1 != kLastWindow) pause(out);
  }

  if (ppragm > 0) {
    found.found = true;
    found.longestWindows = ppragm;
    found.longestLower = pragm1;
    found.longestUpper = pragm2;
    trace(out, "\n Quasi-constant interval with maxim %d sub-intervals with the limits:  %d si %d \n",
          ppragm, static_cast<int>(pragm1), static_cast<int>(pragm2));
  } else {
    trace(out, "\n Not detected any quasi-constant interval \n");
  }
  return found;
}

}  // namespace histseg
