/*
 * Turns the marks of the interval analysis into a table of gray classes with their pixel counts.
 * Both overloads walk the levels upward and close a class at a marked level; they differ in the
 * source of the counts. One looks up class levels among the values of the levelled image, the
 * other sums a gray histogram over the class range.
 */
#include "report/classes.hpp"

#include <map>

#include "histseg/constants.hpp"

namespace histseg::report {

// Marks at 100 and 180 give the classes 1–100 at level 25, 101–180 at 50 and 181–255 at 75.
ClassTable classTable(const Marks& Prags, const Image& levelled) {
  std::map<std::int32_t, long> counts;
  for (const ImageRow& row : levelled) {
    for (const std::int32_t value : row) ++counts[value];
  }

  ClassTable table;
  long classified = 0;
  int previous = 0;
  int ordinal = 0;
  for (int k = 1; k < kLevels; ++k) {
    // The top level closes the last class even without a mark, so the table is never empty.
    if (Prags[static_cast<std::size_t>(k)] == kNoMark && k != kMaxLevel) continue;
    ++ordinal;
    ClassRow row;
    row.ordinal = ordinal;
    row.firstGray = previous + 1;
    row.lastGray = k;
    row.level = kClassStep * ordinal;
    const auto found = counts.find(row.level);
    // A class level absent from the image keeps its row, with 0 pixels.
    row.pixels = found == counts.end() ? 0 : found->second;
    row.share = static_cast<double>(row.pixels) / kPixelCount;
    classified += row.pixels;
    table.rows.push_back(row);
    previous = k;
  }
  table.unclassified = kPixelCount - classified;
  table.unclassifiedShare = static_cast<double>(table.unclassified) / kPixelCount;
  return table;
}

ClassTable classTable(const Marks& Prags, const std::array<std::uint64_t, kLevels>& grays) {
  std::uint64_t total = 0;
  for (const std::uint64_t n : grays) total += n;
  // An empty histogram divides by 1, giving shares of 0 instead of NaN.
  const double all = total > 0 ? static_cast<double>(total) : 1.0;
  ClassTable table;
  int previous = 0;
  int ordinal = 0;
  for (int k = 1; k < kLevels; ++k) {
    if (Prags[static_cast<std::size_t>(k)] == kNoMark && k != kMaxLevel) continue;
    ClassRow row;
    row.ordinal = ++ordinal;
    row.firstGray = previous + 1;
    row.lastGray = k;
    row.level = kClassStep * ordinal;
    std::uint64_t pixels = 0;
    for (int g = row.firstGray; g <= k; ++g) pixels += grays[static_cast<std::size_t>(g)];
    row.pixels = static_cast<long>(pixels);
    row.share = static_cast<double>(pixels) / all;
    table.rows.push_back(row);
    previous = k;
  }
  table.unclassified = static_cast<long>(grays[0]);
  table.unclassifiedShare = static_cast<double>(grays[0]) / all;
  return table;
}

}  // namespace histseg::report
