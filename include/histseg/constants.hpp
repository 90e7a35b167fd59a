// Built-in constants of histseg: sizes of the run's arrays, the thresholds of the
// interval analysis and the names of the five files in the data directory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace histseg {

// Image matrix
inline constexpr int kImageRows = 170;
inline constexpr int kImageCols = 170;
inline constexpr int kPixelCount = kImageRows * kImageCols;  // 28 900

// Histogram and mark array
inline constexpr int kLevels = 256;
inline constexpr int kMaxLevel = kLevels - 1;  // 255: always closes an interval

// Cells of the mark array
inline constexpr std::int32_t kNoMark = 0;
inline constexpr std::int32_t kFlatMark = 1;   // limit of a quasi-constant interval
inline constexpr std::int32_t kGaussMark = 2;  // limit of an interval taken for a peak

// Quasi-constant detection
inline constexpr int kScanWidth = 24;     // levels of a scan window (sct)
inline constexpr int kScanOverlap = 6;    // levels shared by neighbouring windows
inline constexpr int kScanStep = kScanWidth - kScanOverlap;  // 18
inline constexpr int kScanWindows = 14;
inline constexpr double kFlatnessLimit = 1.5;  // p2: counts per level

// Screening by means
inline constexpr int kSubWidth = kScanWidth;      // 24 levels at most
inline constexpr int kSubStep = kScanStep;        // a new start every 18 levels
inline constexpr int kSubMinWidth = kScanStep;    // a sub-interval has at least 18 levels
inline constexpr int kMeanSpan = 6;               // levels of each of the three means

// Gaussian width fit
inline constexpr int kFitTableSize = 20;
inline constexpr int kFirstWidth = 3;
inline constexpr int kLastWidth = 7199;
inline constexpr int kWidthCount = kLastWidth - kFirstWidth + 1;  // 7197
// b_un = (prag2 - prag1)^2 / 12: the spread of a flat distribution over the interval.
inline constexpr int kUniformSpreadDivisor = 12;

// Levelling
inline constexpr std::int32_t kClassStep = 25;

// Smoothing
inline constexpr int kAverageSpan = 11;  // moving average over 11 levels
inline constexpr int kMedianSpan = 5;    // running median over 5 levels

// Files of the data directory
inline constexpr const char kInputFile[] = "blood_cells.txt";
inline constexpr const char kRawHistFile[] = "out.csv";
inline constexpr const char kSmoothHistFile[] = "out1.csv";
inline constexpr const char kOutHistFile[] = "out2.csv";
inline constexpr const char kLevelledFile[] = "blood_cells1.txt";

// The reader takes at most this much input in all. An image needs far less (28 900
// values of up to a dozen bytes); past the bound the rest is ignored unread, so that
// an endless input (a link to /dev/zero) or a huge one ends the run.
inline constexpr std::size_t kInputBound = std::size_t{64} << 20;

// Longest path the run builds from the data directory and a file name.
inline constexpr int kMaxPath = 4096;

}  // namespace histseg
