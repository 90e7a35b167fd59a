// Flags: what a user looking over many results should check by eye. Each is a fact
// of the analysis tested against a fixed bound, the same in histseg-batch's rows,
// result.json and gallery and in the Python module's results:
//   dominant_class  a class holds more than 90 % of the 28 900 analysed pixels
//                   (pixels * 10 > 28 900 * 9): the limits barely split the image
//   no_peak         no interval of the width fit was peaked: the classes come from
//                   the quasi-constant and screening limits alone
//   fit_error       a peaked interval whose bell misses the histogram by more than
//                   a tenth of its height, root mean square over the interval's
//                   levels: sqrt(error / (upper - lower + 1)) > 0.1 * peak count,
//                   with error the fit's error_min (sum of squared residuals over
//                   both halves at the mean width); an error that is not finite
//                   counts as above
//   resampled       the region analysed was area-averaged to the 170 x 170 grid
//                   (the grid's histogram) by a large factor on either axis: a side
//                   of more than 8 x 170 = 1 360 pixels (down by more than 8) or of
//                   fewer than 85 pixels (up by more than 2). The histogram of the
//                   whole image counts every pixel at its own size: never resampled.
//   empty_field     one class of the limits applied holds at least 99 % of the
//                   pixels of all the classes (pixels * 100 >= total * 99): a field
//                   of background alone, nothing to measure
//   unclassified    pixels counted in no class: gray 0, which only a true 0 of an
//                   8-bit image (or a value outside 0..255 of a text image) has;
//                   their share of the pixels counted goes beside the flags
// Flags are listed in that order, each at most once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "histseg/result.hpp"

namespace histseg {

inline constexpr char kFlagDominantClass[] = "dominant_class";
inline constexpr char kFlagNoPeak[] = "no_peak";
inline constexpr char kFlagFitError[] = "fit_error";
inline constexpr char kFlagResampled[] = "resampled";
inline constexpr char kFlagEmptyField[] = "empty_field";
inline constexpr char kFlagUnclassified[] = "unclassified";

// Every flag name, in the order the lists hold them.
inline constexpr const char* kFlagNames[] = {kFlagDominantClass, kFlagNoPeak, kFlagFitError,
                                             kFlagResampled, kFlagEmptyField,
                                             kFlagUnclassified};

// The bounds above.
inline constexpr long kDominantTenths = 9;       // more than 9/10 of the pixels
inline constexpr double kFitErrorShare = 0.1;    // RMS residual over the peak count
inline constexpr int kMaxDownFactor = 8;         // grid sides per region side
inline constexpr int kMinRegionSide = 85;        // half the grid's side
inline constexpr std::int64_t kEmptyFieldPercent = 99;  // at least 99 % in one class

// Whether a class of `pixels` analysed pixels is dominant.
bool isDominant(std::int64_t pixels);

// Whether a peaked fit over lower..upper with peak count `peakCount` and error
// `error` misses its histogram by more than the bound.
bool isPoorFit(std::int64_t lower, std::int64_t upper, std::int64_t peakCount, double error);

// Whether a region of regionWidth x regionHeight pixels was resampled by a large
// factor to the 170 x 170 grid.
bool isLargeResampling(std::int64_t regionWidth, std::int64_t regionHeight);

// Whether one of the classes of `pixels` holds nearly all of them (none: false).
bool isEmptyField(const std::vector<std::int64_t>& pixels);

// What the flags before the unclassified one are read from, and their list in order.
struct FlagEvidence {
  bool dominant = false;
  bool peaked = false;
  bool poorFit = false;
  bool resampled = false;
  bool emptyField = false;
};
std::vector<std::string> listedFlags(const FlagEvidence& evidence);

// The flags of an analysis of a region of regionWidth x regionHeight pixels,
// `resampled` when the region was area-averaged to the grid; with `applied`, the
// classes of the limits the image was levelled by (--limits-from, --limits refined)
// for empty_field, else the analysis's own.
std::vector<std::string> flagsOf(const Result& result, std::int64_t regionWidth,
                                 std::int64_t regionHeight, bool resampled,
                                 const std::vector<LevelClass>* applied = nullptr);
// The same of the classes and fits of an analysis, `largeResampling` standing for the
// resampled flag's test.
std::vector<std::string> flagsOf(const std::vector<LevelClass>& classes,
                                 const std::vector<FitRecord>& fits, bool largeResampling,
                                 const std::vector<LevelClass>* applied = nullptr);
// The classes given where `resampled` belongs would pass as true.
std::vector<std::string> flagsOf(const Result&, std::int64_t, std::int64_t,
                                 const std::vector<LevelClass>*) = delete;

// `flags` (from flagsOf, in order) with the unclassified flag added when `pixels`
// of the image were counted in no class.
void addUnclassified(std::vector<std::string>& flags, std::uint64_t pixels);

}  // namespace histseg
