/*
 * Turns the classes and width fits of an analysis into a list of flag names. The flagsOf taking a
 * Result settles the resampling test and hands over to the other, which gathers the evidence
 * through the bound tests; listedFlags then fixes the order of the names. addUnclassified appends
 * to that finished list, so it has to come last. Nothing is kept between calls.
 */
#include "main/flags.hpp"

#include <algorithm>
#include <cmath>

#include "histseg/constants.hpp"

namespace histseg {

bool isEmptyField(const std::vector<std::int64_t>& pixels) {
  // In long double: a made-up count of a document may be near the 64-bit bound.
  long double total = 0;
  std::int64_t largest = 0;
  for (const std::int64_t p : pixels) {
    // Counts of zero or less are skipped, so they cannot shrink the total and inflate the largest
    // share.
    if (p <= 0) continue;
    total += static_cast<long double>(p);
    largest = std::max(largest, p);
  }
  // An empty list leaves the total at 0 and gives false; 99 pixels of 100 are enough for true.
  return total > 0 && static_cast<long double>(largest) * 100 >= total * kEmptyFieldPercent;
}

bool isDominant(std::int64_t pixels) {
  // pixels * 10 > 28 900 * 9 without the product, which a made-up count could overflow.
  static_assert(std::int64_t{kPixelCount} * kDominantTenths % 10 == 0);
  // The bound is 26 010, which itself is not dominant; 26 011 is.
  return pixels > std::int64_t{kPixelCount} * kDominantTenths / 10;
}

bool isPoorFit(std::int64_t lower, std::int64_t upper, std::int64_t peakCount, double error) {
  // Tested first, so a non-finite error counts as poor even where the range or peak count is
  // unusable.
  if (!std::isfinite(error)) return true;
  const double levels = static_cast<double>(upper) - static_cast<double>(lower) + 1.0;
  if (levels <= 0.0 || peakCount <= 0) return false;
  // With a peak count of 200 the bound is 20, so over 10 levels an error above 4 000 is poor.
  const double bound = kFitErrorShare * static_cast<double>(peakCount);
  // Squared on both sides: no square root, the same comparison for error >= 0.
  return error / levels > bound * bound;
}

bool isLargeResampling(std::int64_t regionWidth, std::int64_t regionHeight) {
  const std::int64_t largest = std::int64_t{kImageCols} * kMaxDownFactor;
  for (const std::int64_t side : {regionWidth, regionHeight}) {
    // Both ends pass: sides of 85 and 1 360 are not large, 84 and 1 361 are.
    if (side > largest || side < kMinRegionSide) return true;
  }
  return false;
}

std::vector<std::string> listedFlags(const FlagEvidence& e) {
  std::vector<std::string> flags;
  if (e.dominant) flags.emplace_back(kFlagDominantClass);
  if (!e.peaked) flags.emplace_back(kFlagNoPeak);
  if (e.poorFit) flags.emplace_back(kFlagFitError);
  if (e.resampled) flags.emplace_back(kFlagResampled);
  if (e.emptyField) flags.emplace_back(kFlagEmptyField);
  return flags;
}

std::vector<std::string> flagsOf(const std::vector<LevelClass>& classes,
                                 const std::vector<FitRecord>& fits, bool largeResampling,
                                 const std::vector<LevelClass>* applied) {
  FlagEvidence e;
  for (const LevelClass& c : classes) e.dominant = e.dominant || isDominant(c.pixels);
  std::vector<std::int64_t> pixels;
  // Only the empty-field test follows the applied limits; dominance stays with the analysis's own
  // classes.
  for (const LevelClass& c : applied != nullptr ? *applied : classes) pixels.push_back(c.pixels);
  e.emptyField = isEmptyField(pixels);
  for (const FitRecord& f : fits) {
    if (!f.peaked) continue;
    e.peaked = true;
    e.poorFit = e.poorFit || isPoorFit(f.lower, f.upper, f.peakCount, f.error);
  }
  e.resampled = largeResampling;
  return listedFlags(e);
}

std::vector<std::string> flagsOf(const Result& result, std::int64_t regionWidth,
                                 std::int64_t regionHeight, bool resampled,
                                 const std::vector<LevelClass>* applied) {
  return flagsOf(result.classes, result.fits,
                 resampled && isLargeResampling(regionWidth, regionHeight), applied);
}

void addUnclassified(std::vector<std::string>& flags, std::uint64_t pixels) {
  if (pixels > 0) flags.emplace_back(kFlagUnclassified);
}

}  // namespace histseg
