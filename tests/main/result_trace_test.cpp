// The Result and the trace of one run tell the same story: every figure the Result
// records is the one the trace prints at that point. The trace is read back with the
// test parser and each printed figure is compared as text with the recorded one
// formatted the way the trace formats it, so a rounding or a field filled from the
// wrong variable shows as a difference. Each image is analysed both in memory and as
// histseg runs on a data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "histseg/histseg.hpp"
#include "support/capture_console.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_parse.hpp"

namespace histseg {
namespace {

using testing::CaptureConsole;
using testing::PrintedFit;
using testing::PrintedFlat;
using testing::PrintedWidening;

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string f2(float v) { return fmt("%.2f", static_cast<double>(v)); }
std::string f6(float v) { return fmt("%f", static_cast<double>(v)); }

std::size_t at(int level) { return static_cast<std::size_t>(level); }

// ---- The images -------------------------------------------------------------------

using Counts = std::array<long, kLevels>;

// An image holding `counts[g]` pixels of gray g, level after level in row-major
// order; the pixels the counts leave over take gray `rest`.
Image imageOfCounts(const Counts& counts, int rest) {
  Image image{};
  int cell = 0;
  const auto put = [&](int gray) {
    image[at(cell / kImageCols)][at(cell % kImageCols)] = gray;
    ++cell;
  };
  for (int g = 0; g < kLevels; ++g) {
    for (long k = 0; k < counts[at(g)] && cell < kPixelCount; ++k) put(g);
  }
  while (cell < kPixelCount) put(rest);
  return image;
}

// Counts in proportion to `weight`, summing to at most the pixel count.
template <class F>
Counts proportional(F&& weight) {
  std::array<double, kLevels> w{};
  double sum = 0.0;
  for (int g = 0; g < kLevels; ++g) sum += (w[at(g)] = weight(static_cast<double>(g)));
  Counts counts{};
  for (int g = 0; g < kLevels; ++g) {
    counts[at(g)] = static_cast<long>(w[at(g)] * kPixelCount / sum);
  }
  return counts;
}

double bell(double g, double peak, double height, double spread) {
  const double d = g - peak;
  return height * std::exp(-d * d / spread);
}

Image twoBells() {
  return imageOfCounts(proportional([](double g) {
                         return 4.0 + bell(g, 70, 300, 150) + bell(g, 180, 200, 400);
                       }),
                       70);
}

Image threeBells() {
  return imageOfCounts(proportional([](double g) {
                         return 2.0 + bell(g, 40, 260, 80) + bell(g, 128, 200, 120) +
                                bell(g, 205, 300, 80);
                       }),
                       205);
}

Image constantImage() {
  Counts counts{};
  return imageOfCounts(counts, 128);
}

// The counts rise steadily with the gray level up to 200, and no pixel is brighter:
// no peak anywhere.
Image risingRamp() {
  return imageOfCounts(proportional([](double g) { return g <= 200 ? g + 1.0 : 0.0; }), 200);
}

// Gray values rising across the image: nearly the same count at every level.
Image gradient() {
  Image image{};
  for (int r = 0; r < kImageRows; ++r) {
    for (int c = 0; c < kImageCols; ++c) {
      image[at(r)][at(c)] = (r * kImageCols + c) * kLevels / kPixelCount;
    }
  }
  return image;
}

// A histogram whose smoothing keeps a ripple of about ten levels with a peak between
// almost every pair of marks: 22 peaked intervals, two more than the fit tables hold.
// The counts were found by a local search that moved pixels between levels from a
// cosine comb of period 9, keeping every move that left at least as many peaks.
constexpr std::array<long, kLevels> kManyPeakCounts{
    0,   41,  373, 265, 195, 2,   84,  61,  74,  37,  3,   90,  140, 214, 21,  80,  //
    53,  143, 149, 72,  52,  154, 5,   202, 116, 94,  123, 60,  196, 90,  208, 181,  //
    209, 128, 14,  5,   21,  76,  158, 263, 144, 171, 15,  93,  49,  87,  116, 151,  //
    243, 161, 63,  29,  134, 0,   66,  166, 189, 171, 88,  98,  51,  45,  17,  129,  //
    111, 161, 264, 186, 144, 0,   41,  0,   58,  92,  239, 176, 185, 7,   144, 47,   //
    0,   84,  132, 182, 232, 135, 200, 60,  13,  56,  41,  62,  265, 252, 100, 93,   //
    30,  94,  22,  65,  191, 120, 189, 225, 250, 41,  8,   30,  56,  132, 181, 63,   //
    197, 123, 21,  15,  37,  222, 132, 165, 262, 164, 53,  36,  0,   12,  0,   109,  //
    327, 90,  281, 111, 58,  32,  39,  28,  50,  85,  246, 265, 109, 32,  47,  37,   //
    64,  157, 124, 231, 58,  69,  161, 47,  75,  31,  69,  156, 269, 400, 37,  0,    //
    14,  16,  11,  98,  148, 282, 160, 173, 35,  93,  34,  0,   126, 277, 165, 179,  //
    50,  41,  81,  50,  50,  209, 32,  167, 255, 78,  21,  54,  58,  149, 144, 102,  //
    62,  254, 159, 29,  11,  0,   160, 65,  272, 210, 174, 0,   1,   72,  12,  6,    //
    171, 193, 215, 151, 193, 175, 17,  32,  7,   99,  219, 130, 250, 52,  13,  41,   //
    19,  116, 214, 65,  320, 182, 145, 38,  82,  13,  35,  84,  206, 239, 179, 59,   //
    0,   0,   6,   55,  167, 305, 368, 222, 213, 84,  127, 289, 164, 35,  238, 114,  //
};

Image manyPeaks() { return imageOfCounts(kManyPeakCounts, 128); }

// Two bells with a block of values the histogram leaves out: below 0, above 255 and
// at the ends of the 32-bit range.
Image outOfRange() {
  Image image = twoBells();
  constexpr std::array<std::int32_t, 6> kOutside{-1, 256, 1000, -2147483647 - 1, 2147483647, -77};
  for (int c = 0; c < kImageCols; ++c) image[at(c % 3)][at(c)] = kOutside[at(c % 6)];
  return image;
}

Image twoBlobs() {
  Image image{};
  testing::fixtureImage(&image);
  return image;
}

Image sample() {
  Image image{};
  ReadSummary summary;
  std::vector<std::string> messages;
  readText(testing::readFile(HISTSEG_SAMPLE_IMAGE), "sample", image, summary, messages);
  return image;
}

// ---- The runs ---------------------------------------------------------------------

enum class Mode { InMemory, Files };

struct Case {
  const char* name;
  Image (*image)();
  Mode mode;
};

// The trace of the run cut at its 18 pauses: 13 after scan windows 0..12, then one
// after each stage.
struct Sections {
  std::string_view flat;    // from the start to the end of the quasi-constant detection
  std::string_view screen;  // the screening and the listing of its marks
  std::string_view fit;     // the width fit
  std::string_view widen;   // the listing of the fit's marks and the widening
  std::string_view listed;  // the listing of the widening's marks
};

class ResultTrace : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    image_ = GetParam().image();
    result_ = std::make_unique<Result>();
    Analyser analyser;
    if (GetParam().mode == Mode::InMemory) {
      analyser.analyse(image_, *result_, &console_);
    } else {
      testing::writeFile(dir_.file(kInputFile), imageText(image_));
      analyser.runFiles(dir_.dirText().c_str(), console_, *result_);
    }
    ASSERT_TRUE(result_->completed);
    ASSERT_EQ(result_->status, 0) << console_.err;
    ASSERT_EQ(console_.pauses(), 18);
    const std::string_view out = console_.out;
    const auto part = [&](int from, int to) {
      const std::size_t begin = from < 0 ? 0 : console_.pauseAt[at(from)];
      return out.substr(begin, console_.pauseAt[at(to)] - begin);
    };
    sections_ = Sections{part(-1, 13), part(13, 14), part(14, 15), part(15, 16), part(16, 17)};
  }

  // The peaked fits in order, as the fit numbers its table entries.
  std::vector<const FitRecord*> peakedFits() const {
    std::vector<const FitRecord*> peaked;
    for (const FitRecord& f : result_->fits) {
      if (f.peaked) peaked.push_back(&f);
    }
    return peaked;
  }

  testing::TempDir dir_;
  Image image_{};
  CaptureConsole console_;
  std::unique_ptr<Result> result_;
  Sections sections_;
};

// The listing the trace prints for `marks`: one line per cell above 0, ascending.
std::vector<std::pair<int, int>> listingOf(const Marks& marks) {
  std::vector<std::pair<int, int>> lines;
  for (int g = 0; g < kLevels; ++g) {
    if (marks[at(g)] > kNoMark) lines.emplace_back(marks[at(g)], g);
  }
  return lines;
}

std::vector<std::pair<int, int>> printedListing(std::string_view section) {
  std::vector<std::pair<int, int>> lines;
  for (const testing::PrintedMark& m : testing::parseMarkListing(section)) {
    lines.emplace_back(m.mark, m.level);
  }
  return lines;
}

TEST_P(ResultTrace, TheEchoTheErrorLinesAndTheImageAgree) {
  const Result& r = *result_;
  EXPECT_EQ(r.image, image_);
  const auto echo = testing::parseEcho(console_.out);
  ASSERT_EQ(echo.size(), static_cast<std::size_t>(kPixelCount));
  for (int i = 0; i < kPixelCount; ++i) {
    ASSERT_EQ(echo[at(i)].count, i);
    ASSERT_EQ(echo[at(i)].value, r.image[at(i / kImageCols)][at(i % kImageCols)]) << i;
  }
  std::string lines;
  for (const std::string& m : r.messages) lines += "histseg: " + m + "\n";
  EXPECT_EQ(lines, console_.err);
}

TEST_P(ResultTrace, TheQuasiConstantDetectionAgrees) {
  const FlatResult& f = result_->flat;
  const PrintedFlat printed = testing::parseFlat(sections_.flat);
  ASSERT_EQ(f.windows.size(), static_cast<std::size_t>(kScanWindows));
  ASSERT_EQ(printed.windows.size(), f.windows.size());
  for (std::size_t k = 0; k < f.windows.size(); ++k) {
    const ScanWindow& w = f.windows[k];
    const testing::PrintedWindow& p = printed.windows[k];
    SCOPED_TRACE("window " + std::to_string(k));
    EXPECT_EQ(w.index, static_cast<int>(k));
    EXPECT_EQ(p.index, w.index);
    EXPECT_EQ(p.flat, w.flat);
    EXPECT_EQ(p.vmax, w.vmax);
    EXPECT_EQ(p.vmin, w.vmin);
    EXPECT_EQ(p.ratio.text, f6(w.ratio));
    // The limits are printed for flat windows only; the layout is fixed: 24 levels
    // every 18, the last stopping at 254.
    if (p.flat) {
      EXPECT_EQ(p.first, w.first);
      EXPECT_EQ(p.last, w.last);
    }
    EXPECT_EQ(w.first, 18 * static_cast<int>(k));
    EXPECT_EQ(w.last, std::min(w.first + 23, 254));
  }
  // Window k's lines stand before the k-th pause.
  for (int k = 0; k < kScanWindows - 1; ++k) {
    const std::string_view before = std::string_view(console_.out).substr(0, console_.pauseAt[at(k)]);
    EXPECT_EQ(testing::parseFlat(before).windows.size(), at(k + 1)) << k;
  }

  ASSERT_EQ(printed.runs.size(), f.runs.size());
  Marks expected{};
  for (std::size_t i = 0; i < f.runs.size(); ++i) {
    EXPECT_EQ(printed.runs[i].windows, f.runs[i].windows) << i;
    EXPECT_EQ(printed.runs[i].lower, f.runs[i].lower) << i;
    EXPECT_EQ(printed.runs[i].upper, f.runs[i].upper) << i;
    expected[at(f.runs[i].lower)] = kFlatMark;
    expected[at(f.runs[i].upper)] = kFlatMark;
  }
  // The detection marks both ends of every run and nothing else.
  EXPECT_EQ(result_->flatMarks, expected);

  ASSERT_TRUE(printed.summarySeen);
  EXPECT_EQ(printed.found, f.found);
  if (f.found) {
    EXPECT_EQ(printed.longestWindows, f.longestWindows);
    EXPECT_EQ(printed.longestLower, f.longestLower);
    EXPECT_EQ(printed.longestUpper, f.longestUpper);
  }
}

TEST_P(ResultTrace, TheScreeningAgrees) {
  const Result& r = *result_;
  const auto printed = testing::parseScreened(sections_.screen);
  ASSERT_EQ(printed.size(), r.screened.size());
  Marks gauss{};
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const ScreenedInterval& s = r.screened[i];
    SCOPED_TRACE("sub-interval " + std::to_string(s.lower) + " - " + std::to_string(s.upper));
    EXPECT_EQ(printed[i].lower, s.lower);
    EXPECT_EQ(printed[i].upper, s.upper);
    EXPECT_EQ(printed[i].meanLeft.text, f2(s.meanLeft));
    EXPECT_EQ(printed[i].meanRight.text, f2(s.meanRight));
    EXPECT_EQ(printed[i].meanCenter.text, f2(s.meanCenter));
    if (s.marked) gauss[at(s.lower)] = gauss[at(s.upper)] = kGaussMark;
  }
  EXPECT_EQ(printedListing(sections_.screen), listingOf(r.screenMarks));
  // The Gauss marks are the limits of the marked sub-intervals; every other cell is
  // what the detection left.
  for (int g = 0; g < kLevels; ++g) {
    EXPECT_EQ(r.screenMarks[at(g)], gauss[at(g)] != kNoMark ? kGaussMark : r.flatMarks[at(g)])
        << g;
  }
}

TEST_P(ResultTrace, EveryFieldOfTheFitAgrees) {
  const Result& r = *result_;
  const std::vector<PrintedFit> printed = testing::parseFits(sections_.fit);
  ASSERT_EQ(printed.size(), r.fits.size());

  // The fit visits the intervals between the screening's marks, 0 and 255 closing.
  std::vector<std::pair<int, int>> intervals;
  int lower = 0;
  for (int g = 1; g < kLevels; ++g) {
    if (r.screenMarks[at(g)] != kNoMark || g == kMaxLevel) {
      intervals.emplace_back(lower, g);
      lower = g;
    }
  }
  ASSERT_EQ(r.fits.size(), intervals.size());

  Marks expectedMarks = r.screenMarks;
  int peaked = 0;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const FitRecord& f = r.fits[i];
    const PrintedFit& p = printed[i];
    SCOPED_TRACE("interval " + std::to_string(f.lower) + " - " + std::to_string(f.upper));
    EXPECT_EQ(std::make_pair(f.lower, f.upper), intervals[i]);
    EXPECT_EQ(p.lower, f.lower);
    EXPECT_EQ(p.upper, f.upper);
    EXPECT_EQ(p.center, f.center);
    EXPECT_EQ(p.centerCount, f.centerCount);
    EXPECT_EQ(p.lowerCount, f.lowerCount);
    EXPECT_EQ(p.upperCount, f.upperCount);
    EXPECT_EQ(p.uniformError, f.uniformError);
    EXPECT_EQ(p.uniformWidth, f.uniformWidth);
    EXPECT_EQ(p.peaked, f.peaked);
    EXPECT_EQ(p.un, !f.peaked);
    EXPECT_EQ(f.centerCount, r.smoothed[at(f.center)]);
    if (!f.peaked) {
      EXPECT_EQ(f.tableEntry, -1);
      continue;
    }
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.peakCount, f.peakCount);
    EXPECT_EQ(p.peakLevel, f.peakLevel);
    EXPECT_EQ(p.width1, f.width1);
    EXPECT_EQ(p.error1.text, f2(f.error1));
    EXPECT_EQ(p.width2, f.width2);
    EXPECT_EQ(p.error2.text, f6(f.error2));
    EXPECT_EQ(p.width, f.width);
    EXPECT_EQ(p.error.text, f6(f.error));
    // Table entries go to the first twenty peaked intervals, in order, and hold
    // exactly the recorded figures.
    if (peaked < kFitTableSize) {
      ASSERT_EQ(f.tableEntry, peaked);
      EXPECT_EQ(r.b_min[at(peaked)], f.width);
      EXPECT_EQ(r.errors_min[at(peaked)], f.error);
    } else {
      EXPECT_EQ(f.tableEntry, -1);
    }
    ++peaked;
    expectedMarks[at(f.lower)] = expectedMarks[at(f.upper)] = kGaussMark;
  }
  for (int e = peaked; e < kFitTableSize; ++e) {
    EXPECT_EQ(r.b_min[at(e)], 0) << e;
    EXPECT_EQ(r.errors_min[at(e)], 0.0f) << e;
  }
  EXPECT_EQ(r.fitMarks, expectedMarks);
  // The listing printed after the fit, before the widening begins.
  EXPECT_EQ(printedListing(sections_.widen), listingOf(r.fitMarks));
}

TEST_P(ResultTrace, EveryWideningAgreesWithItsLimitTests) {
  const Result& r = *result_;
  const std::vector<PrintedWidening> printed = testing::parseWidenings(sections_.widen);
  ASSERT_EQ(printed.size(), r.widenings.size());
  int previousEntry = -1;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const WideningRecord& w = r.widenings[i];
    const PrintedWidening& p = printed[i];
    SCOPED_TRACE("widening of " + std::to_string(w.lowerBefore) + " - " +
                 std::to_string(w.upperBefore));
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.lowerBefore, w.lowerBefore);
    EXPECT_EQ(p.upperBefore, w.upperBefore);
    EXPECT_EQ(p.width, w.width);
    EXPECT_EQ(p.lowerAfter, w.lowerAfter);
    EXPECT_EQ(p.upperAfter, w.upperAfter);
    EXPECT_EQ(p.error.text, f6(w.error));
    // The pair takes the width of its table entry; entries rise from pair to pair.
    ASSERT_GE(w.tableEntry, 0);
    ASSERT_LT(w.tableEntry, kFitTableSize);
    EXPECT_GT(w.tableEntry, previousEntry);
    previousEntry = w.tableEntry;
    EXPECT_EQ(w.width, r.b_min[at(w.tableEntry)]);

    // The bell is centred on the lowest level of the highest smoothed count of the
    // interval before widening.
    int peak = w.lowerBefore;
    for (int g = w.lowerBefore; g <= w.upperBefore; ++g) {
      if (r.smoothed[at(g)] > r.smoothed[at(peak)]) peak = g;
    }
    EXPECT_EQ(w.peakLevel, peak);
    EXPECT_EQ(w.peakCount, r.smoothed[at(peak)]);

    const auto sideAgrees = [&](const std::vector<LimitTest>& tests,
                                const std::vector<testing::PrintedLimitTest>& lines, int first,
                                int step, int limitAfter, const char* side) {
      SCOPED_TRACE(side);
      ASSERT_EQ(lines.size(), tests.size());
      int taken = 0;
      for (std::size_t k = 0; k < tests.size(); ++k) {
        const LimitTest& t = tests[k];
        EXPECT_EQ(t.level, first + step * static_cast<int>(k));
        EXPECT_EQ(lines[k].distance.text, f2(t.distance));
        EXPECT_EQ(lines[k].residual.text, f2(t.residual));
        EXPECT_EQ(lines[k].unused.text, "0.00");
        // The residual the trace prints is the count less the recorded bell
        // A · exp(-(x - max1)² / b) at the level.
        const double d = t.level - w.peakLevel;
        const double residual =
            r.smoothed[at(t.level)] - w.peakCount * std::exp(-(d * d) / w.width);
        EXPECT_EQ(lines[k].residual.text, f2(static_cast<float>(residual))) << t.level;
        // Only the last test may fail: the limit moves onto every level before it.
        if (k + 1 < tests.size()) {
          EXPECT_TRUE(t.taken) << t.level;
        }
        taken += t.taken ? 1 : 0;
      }
      EXPECT_EQ(limitAfter, first - step + step * taken);
    };
    sideAgrees(w.left, p.left, w.lowerBefore - 1, -1, w.lowerAfter, "LEFT");
    sideAgrees(w.right, p.right, w.upperBefore + 1, 1, w.upperAfter, "RIGHT");
  }
  EXPECT_EQ(printedListing(sections_.listed), listingOf(r.widenMarks));
}

// The run on a data directory leaves in its files the arrays the Result holds.
class ResultFiles : public ResultTrace {};

TEST_P(ResultFiles, TheFilesHoldTheRecordedArrays) {
  const Result& r = *result_;
  const auto numbers = [&](const char* name) {
    std::vector<long> values;
    std::istringstream in(testing::readFile(dir_.file(name)));
    long v = 0;
    while (in >> v) values.push_back(v);
    return values;
  };
  const std::vector<long> raw = numbers(kRawHistFile);
  const std::vector<long> smoothed = numbers(kSmoothHistFile);
  const std::vector<long> levelled = numbers(kLevelledFile);
  ASSERT_EQ(raw.size(), at(kLevels));
  ASSERT_EQ(smoothed.size(), at(kLevels));
  ASSERT_EQ(levelled.size(), at(kPixelCount));
  for (int g = 0; g < kLevels; ++g) {
    EXPECT_EQ(raw[at(g)], r.raw[at(g)]) << g;
    EXPECT_EQ(smoothed[at(g)], r.smoothed[at(g)]) << g;
  }
  for (int i = 0; i < kPixelCount; ++i) {
    ASSERT_EQ(levelled[at(i)], r.levelled[at(i / kImageCols)][at(i % kImageCols)]) << i;
  }
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << (c.mode == Mode::InMemory ? " in memory" : " from files");
}

std::vector<Case> cases(bool inMemory) {
  const std::vector<std::pair<const char*, Image (*)()>> images{
      {"two_bells", twoBells},   {"three_bells", threeBells}, {"constant", constantImage},
      {"rising_ramp", risingRamp}, {"gradient", gradient},     {"many_peaks", manyPeaks},
      {"out_of_range", outOfRange}, {"two_blobs", twoBlobs},  {"sample", sample},
  };
  std::vector<Case> all;
  for (const auto& [name, image] : images) {
    if (inMemory) all.push_back(Case{name, image, Mode::InMemory});
    all.push_back(Case{name, image, Mode::Files});
  }
  return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name) +
         (info.param.mode == Mode::InMemory ? "_in_memory" : "_files");
}

INSTANTIATE_TEST_SUITE_P(Images, ResultTrace, ::testing::ValuesIn(cases(true)), caseName);
INSTANTIATE_TEST_SUITE_P(Images, ResultFiles, ::testing::ValuesIn(cases(false)), caseName);

// The images of the table reach the cases they are there for.
TEST(ResultTraceImages, EachImageShowsWhatItIsThereFor) {
  Analyser analyser;
  const auto run = [&](Image (*image)()) {
    auto result = std::make_unique<Result>();
    analyser.analyse(image(), *result);
    return result;
  };
  const auto peakedCount = [](const Result& r) {
    int n = 0;
    for (const FitRecord& f : r.fits) n += f.peaked ? 1 : 0;
    return n;
  };
  EXPECT_EQ(run(twoBells)->widenings.size(), 2u);
  EXPECT_EQ(run(threeBells)->widenings.size(), 3u);

  // One gray level: the smoothing makes a single bell of it, which widens far down.
  const auto single = run(constantImage);
  EXPECT_EQ(peakedCount(*single), 1);
  ASSERT_EQ(single->widenings.size(), 1u);
  EXPECT_GT(single->widenings[0].left.size(), static_cast<std::size_t>(kScanWidth));

  for (Image (*image)() : {risingRamp, gradient}) {
    const auto r = run(image);
    EXPECT_TRUE(r->flat.found);
    EXPECT_EQ(peakedCount(*r), 0);
    EXPECT_TRUE(r->widenings.empty());
  }

  const auto many = run(manyPeaks);
  EXPECT_GT(peakedCount(*many), kFitTableSize);
  EXPECT_EQ(many->fits.back().tableEntry, -1);
  EXPECT_TRUE(many->fits.back().peaked);

  const auto outside = run(outOfRange);
  EXPECT_EQ(outside->read.outOfRange, kImageCols);
  ASSERT_EQ(outside->messages.size(), 1u);
  EXPECT_NE(outside->messages[0].find("outside"), std::string::npos);
}

}  // namespace
}  // namespace histseg
