// Fuzz target: the interval analysis alone, on an arbitrary histogram, and the
// levelling on arbitrary marks. The stages are called directly, as the driver calls
// them, with the trace formatted and dropped; each one is checked on what it leaves
// and on the record it hands back.
//
// Input layout (missing bytes read as 0):
//   byte 0      bit 0: the histogram is drawn from bells (1) or given raw (0);
//               bit 1: the flat marks are given (1) or found by the flat stage (0)
//   histogram   raw: 256 little-endian 16-bit counts, each taken modulo 28 901;
//               bells: see drawBells()
//   256 bytes   marks: given flat marks (byte & 1; never on level 255), and the same
//               bytes as signed values for the levelling on arbitrary marks
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz/invariants.hpp"
#include "level/levelling.hpp"
#include "intervals/intervals.hpp"

namespace histseg::fuzz {
namespace {

constexpr int kMaxBells = 8;
constexpr int kMaxBellWidth = 4000;

std::int32_t count(std::uint32_t raw) { return static_cast<std::int32_t>(raw % (kPixelCount + 1)); }

void readRaw(Bytes& in, Histogram& H) {
  for (auto& c : H) c = count(in.word());
}

// A base level, up to 8 bells (centre, height, width) and a deterministic ripple of
// up to 255 counts: the shapes that flat runs, peaks and widenings are made of, which
// raw random counts almost never are.
void drawBells(Bytes& in, Histogram& H) {
  const double base = count(in.word()) / 8;
  const int bells = in.byte() % (kMaxBells + 1);
  double centre[kMaxBells], height[kMaxBells], width[kMaxBells];
  for (int b = 0; b < bells; ++b) {
    centre[b] = in.byte();
    height[b] = count(in.word());
    width[b] = 1 + in.word() % kMaxBellWidth;
  }
  const int ripple = in.byte();
  std::uint32_t noise = in.byte();
  for (int x = 0; x < kLevels; ++x) {
    double v = base;
    for (int b = 0; b < bells; ++b) {
      const double d = x - centre[b];
      v += height[b] * std::exp(-(d * d) / width[b]);
    }
    noise = noise * 1103515245u + 12345u;
    if (ripple > 0) v += static_cast<double>((noise >> 16) % static_cast<std::uint32_t>(ripple));
    const double clamped = v < kPixelCount ? v : kPixelCount;
    H[at(x)] = static_cast<std::int32_t>(std::lround(clamped));
  }
}

// Every gray level 0..255 several times over, with the values no level has (-1, 256
// and the ends of the 32-bit range) among them.
const Image& levellingImage() {
  static const Image image = [] {
    Image m{};
    for (int n = 0; n < kPixelCount; ++n) {
      m[at(n / kImageCols)][at(n % kImageCols)] = n % (kLevels + 2) - 1;
    }
    m[0][1] = INT32_MIN;
    m[0][2] = INT32_MAX;
    return m;
  }();
  return image;
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  Bytes in(data, size);
  const std::uint8_t flags = in.byte();
  Histogram H{};
  if ((flags & 1) != 0) {
    drawBells(in, H);
  } else {
    readRaw(in, H);
  }
  std::uint8_t markBytes[kLevels];
  for (auto& b : markBytes) b = in.byte();
  checkCountRange(H, "input");
  const Histogram given = H;

  CountingNullConsole quiet;
  // The rows of the width fit, kept from one input to the next as an Analyser keeps
  // them: a later input must get the same widths from rows an earlier one filled.
  static ExpRows rows;
  Marks Prags{};
  if ((flags & 2) != 0) {
    for (int g = 0; g < kMaxLevel; ++g) Prags[at(g)] = markBytes[g] & 1;
  } else {
    // Marks left from before must not survive the flat stage.
    Prags.fill(kGaussMark);
    std::int32_t prag1 = -1, prag2 = -1;
    const FlatResult flat = pragHNT(quiet, H, prag1, prag2, Prags);
    checkFlatMarks(Prags);
    checkFlatRecord(H, flat, Prags);
    HISTSEG_FUZZ_CHECK(quiet.pauses == kScanWindows - 1, "%d pauses in the flat stage",
                       quiet.pauses);
    HISTSEG_FUZZ_CHECK((prag1 == -1) == (prag2 == -1), "only one limit of the longest run set");
    HISTSEG_FUZZ_CHECK(prag1 == -1 || (Prags[at(prag1)] == kFlatMark && Prags[at(prag2)] == kFlatMark &&
                                       prag1 < prag2),
                       "the longest run %d..%d is not marked", static_cast<int>(prag1),
                       static_cast<int>(prag2));
    HISTSEG_FUZZ_CHECK(!flat.found || (flat.longestLower == prag1 && flat.longestUpper == prag2),
                       "the record's longest run is not the one handed back");
  }

  Marks before = Prags;
  const std::vector<ScreenedInterval> screened = itervaleGauss(quiet, H, Prags);
  checkMarkValues(Prags, "screen");
  checkNoMarkLost(before, Prags, "screen");
  checkScreened(H, before, Prags, screened);

  before = Prags;
  ErrorTable errors{};
  WidthTable widths{};
  const std::vector<FitRecord> fits = gaussCalc1(quiet, rows, H, Prags, errors, widths);
  checkFit(H, before, Prags, errors, widths);
  checkFitRecords(H, before, fits, errors, widths, true);

  before = Prags;
  const ErrorTable fitted = errors;
  const std::vector<WideningRecord> widenings = transformGauss(quiet, H, Prags, errors, widths);
  checkWidening(before, Prags);
  checkWideningRecords(H, widenings, widths);
  HISTSEG_FUZZ_CHECK(errors == fitted, "the widening changed the fit errors");
  HISTSEG_FUZZ_CHECK(H == given, "a stage changed the histogram");
  HISTSEG_FUZZ_CHECK(quiet.pauses == ((flags & 2) != 0 ? 0 : kScanWindows - 1),
                     "%d pauses: only the flat stage pauses", quiet.pauses);

  // The levelling, on the marks of the analysis and on arbitrary cell values.
  static const Image blank{};
  static Image out;
  const Image& image = levellingImage();
  out = blank;
  nivelare(Prags, image, out);
  checkLevelled(Prags, image, blank, out);

  Marks arbitrary{};
  for (int g = 0; g < kLevels; ++g) arbitrary[at(g)] = static_cast<std::int8_t>(markBytes[g]);
  // Pixels outside every class keep what was there before, whatever it was.
  static const Image start = [] {
    Image m{};
    for (int n = 0; n < kPixelCount; ++n) m[at(n / kImageCols)][at(n % kImageCols)] = 7 * n + 1;
    return m;
  }();
  out = start;
  nivelare(arbitrary, image, out);
  checkLevelled(arbitrary, image, start, out);
  return 0;
}
