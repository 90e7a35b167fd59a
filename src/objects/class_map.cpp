/*
 * Turns a map of per-pixel levels into a one-byte class index. The steps build on each other:
 * checkView makes the row arithmetic valid, countLevels yields the positive levels in ascending
 * order, chooseLevels picks among them relative to the most frequent one, and writeClassIndex
 * numbers the picked levels from 1. Counting must come before writing, since it rejects the
 * negative samples that the lookup tables could not index. interiorSide, turnSide and onlySpecks
 * give the caller what it needs to settle on a side of the background.
 */
#include "objects/class_map.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "objects/runs.hpp"

namespace histseg::objects::detail {
namespace {

std::size_t sampleSize(Sample type) {
  switch (type) {
    case Sample::UInt8:
      return 1;
    case Sample::UInt16:
      return 2;
    case Sample::Int32:
      return 4;
  }
  // Reached only by a value cast to Sample that matches no enumerator.
  throw std::invalid_argument("class map: unknown sample type");
}

template <typename T>
const T* rowOf(const ClassMapView& view, std::size_t y) {
  // The stride is in bytes, so the offset is added before the cast to T.
  return reinterpret_cast<const T*>(static_cast<const unsigned char*>(view.data) + y * view.rowStride);
}

// Levels below this are counted in a table; levels above it (possible in Int32 maps
// only) in an ordered map. Both are updated once per run of equal samples.
constexpr std::int32_t kTableLevels = 65536;

template <typename T>
LevelCounts countSamples(const ClassMapView& view) {
  // The table covers the whole range of the 8-bit and 16-bit types, so only Int32 samples need the
  // range checks below.
  std::vector<std::int64_t> table(std::is_same_v<T, std::uint8_t> ? 256 : kTableLevels, 0);
  std::map<std::int32_t, std::int64_t> large;
  for (std::size_t y = 0; y < view.height; ++y) {
    const T* row = rowOf<T>(view, y);
    std::size_t x = 0;
    while (x < view.width) {
      const T v = row[x];
      const std::size_t end = runEnd(row, x, view.width);
      if constexpr (std::is_same_v<T, std::int32_t>) {
        // Must precede the table access: cast to std::size_t, a negative level would become a huge
        // index.
        if (v < 0) {
          throw std::invalid_argument("class map: negative level " + std::to_string(v) + " at x " +
                                      std::to_string(x) + ", y " + std::to_string(y));
        }
        if (v >= kTableLevels) {
          large[v] += static_cast<std::int64_t>(end - x);
          x = end;
          continue;
        }
      }
      table[static_cast<std::size_t>(v)] += static_cast<std::int64_t>(end - x);
      x = end;
    }
  }
  LevelCounts counts;
  // Starts at 1 because level 0 stands for no class and is left out of the counts.
  for (std::size_t level = 1; level < table.size(); ++level) {
    if (table[level] > 0) counts.emplace_back(static_cast<std::int32_t>(level), table[level]);
  }
  // Appending keeps the levels ascending, since the map is ordered and its keys all lie at or
  // above kTableLevels.
  for (const auto& entry : large) counts.push_back(entry);
  return counts;
}

template <typename T>
void writeSamples(const ClassMapView& view, const std::vector<std::int32_t>& chosen, std::uint8_t* index) {
  std::vector<std::uint8_t> table(std::is_same_v<T, std::uint8_t> ? 256 : kTableLevels, 0);
  std::map<std::int32_t, std::uint8_t> large;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    // Index 0 is reserved for levels not chosen, so a byte has room for 255 chosen levels at most.
    const auto mark = static_cast<std::uint8_t>(k + 1);
    if (chosen[k] < static_cast<std::int32_t>(table.size())) {
      table[static_cast<std::size_t>(chosen[k])] = mark;
    } else {
      large[chosen[k]] = mark;
    }
  }
  for (std::size_t y = 0; y < view.height; ++y) {
    const T* row = rowOf<T>(view, y);
    std::uint8_t* out = index + y * view.width;
    std::size_t x = 0;
    while (x < view.width) {
      const T v = row[x];
      const std::size_t end = runEnd(row, x, view.width);
      std::uint8_t mark = 0;
      if constexpr (std::is_same_v<T, std::int32_t>) {
        if (v >= kTableLevels) {
          const auto found = large.find(v);
          mark = found == large.end() ? 0 : found->second;
        } else {
          // Relies on v not being negative, which countLevels has established for the same view.
          mark = table[static_cast<std::size_t>(v)];
        }
      } else {
        mark = table[static_cast<std::size_t>(v)];
      }
      std::fill(out + x, out + end, mark);
      x = end;
    }
  }
}

}  // namespace

void checkView(const ClassMapView& view) {
  const std::size_t size = sampleSize(view.type);
  constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // Dividing avoids a product that could overflow. For 50000 x 50000 the limit is 2147483647 /
  // 50000 = 42949, so the width is refused. The test of the height also keeps the division from
  // meeting zero.
  if (view.width > kMaxSide || view.height > kMaxSide ||
      (view.height > 0 && view.width > kMaxSide / view.height)) {
    throw std::invalid_argument("class map: " + std::to_string(view.width) + " x " +
                                std::to_string(view.height) + " pixels are more than 2^31 - 1");
  }
  // Checked before the return for empty maps, so a bad table is refused even when there are no
  // pixels.
  if (view.grayLevels != nullptr) {
    if (view.type != Sample::UInt8) throw std::invalid_argument("class map: levels of grays need 8-bit grays");
    for (int g = 0; g < 256; ++g) {
      if (view.grayLevels[g] < 0) {
        throw std::invalid_argument("class map: negative level " + std::to_string(view.grayLevels[g]) +
                                    " for gray " + std::to_string(g));
      }
    }
  }
  // An empty map may have null data and an arbitrary stride, as no row of it is read.
  if (view.width == 0 || view.height == 0) return;
  if (view.data == nullptr) throw std::invalid_argument("class map: no data for a non-empty map");
  if (view.rowStride < view.width * size) {
    throw std::invalid_argument("class map: a row stride of " + std::to_string(view.rowStride) +
                                " bytes is shorter than a row of " + std::to_string(view.width) + " samples");
  }
  // Both the start and the stride must be multiples of the sample size, or later rows go out of
  // alignment: Int32 rows with a stride of 10 would put row 1 at byte 10.
  if (view.rowStride % size != 0 || reinterpret_cast<std::uintptr_t>(view.data) % size != 0) {
    throw std::invalid_argument("class map: samples not aligned to their size of " + std::to_string(size) +
                                " bytes");
  }
}

// 8-bit maps are counted a pixel at a time into four tables in turn, so that
// neighbouring pixels of one level do not wait on each other's increments: levelled
// images are mostly long runs, but noisy ones have many short ones.
LevelCounts countBytes(const ClassMapView& view) {
  std::vector<std::int64_t> tables(4 * 256, 0);
  for (std::size_t y = 0; y < view.height; ++y) {
    const std::uint8_t* row = rowOf<std::uint8_t>(view, y);
    std::size_t x = 0;
    // Whole groups of four only; the rest of the row goes into the first table. A width of 10
    // takes x = 0 and 4 here and leaves pixels 8 and 9.
    for (; x + 4 <= view.width; x += 4) {
      ++tables[row[x]];
      ++tables[256 + row[x + 1]];
      ++tables[512 + row[x + 2]];
      ++tables[768 + row[x + 3]];
    }
    for (; x < view.width; ++x) ++tables[row[x]];
  }
  LevelCounts counts;
  if (view.grayLevels != nullptr) {
    // Grays: their counts summed per level.
    std::map<std::int32_t, std::int64_t> perLevel;
    for (std::size_t g = 0; g < 256; ++g) {
      const std::int64_t n = tables[g] + tables[256 + g] + tables[512 + g] + tables[768 + g];
      // Grays that share a level are merged: 5 pixels of gray 10 and 7 of gray 11, both of level
      // 3, give the entry (3, 12). Grays of level 0 are dropped, and the map's order keeps the
      // levels ascending.
      if (n > 0 && view.grayLevels[g] > 0) perLevel[view.grayLevels[g]] += n;
    }
    counts.assign(perLevel.begin(), perLevel.end());
    return counts;
  }
  for (std::size_t level = 1; level < 256; ++level) {
    const std::int64_t n = tables[level] + tables[256 + level] + tables[512 + level] + tables[768 + level];
    if (n > 0) counts.emplace_back(static_cast<std::int32_t>(level), n);
  }
  return counts;
}

LevelCounts countLevels(const ClassMapView& view) {
  switch (view.type) {
    case Sample::UInt8:
      return countBytes(view);
    case Sample::UInt16:
      return countSamples<std::uint16_t>(view);
    case Sample::Int32:
      return countSamples<std::int32_t>(view);
  }
  throw std::invalid_argument("class map: unknown sample type");
}

Choice otherSide(const LevelCounts& counts, const Choice& choice) {
  Options other;
  // Works from the name, so a "listed" choice would be answered with the darker side. Leaving
  // other.levels empty makes chooseLevels pick by side, and the same counts give the same
  // background.
  other.side = choice.name == "darker" ? Side::Brighter : Side::Darker;
  return chooseLevels(counts, other);
}

bool turnSide(const LevelCounts& counts, Choice& choice, std::vector<std::int32_t>& backgroundLevels) {
  Choice opposite = otherSide(counts, choice);
  // Both refusals come before the first change, which is what leaves the arguments untouched on
  // false.
  if (opposite.levels.empty() || opposite.levels.size() > kMaxObjectClasses) return false;
  // The old levels must be copied out before the assignment below replaces them.
  backgroundLevels.insert(backgroundLevels.end(), choice.levels.begin(), choice.levels.end());
  std::sort(backgroundLevels.begin(), backgroundLevels.end());
  choice = std::move(opposite);
  return true;
}

bool onlySpecks(const std::vector<std::uint8_t>& speck) {
  // all_of is true for an empty range, so the size test makes a side without classes answer false.
  // Entry 0 is passed over because it belongs to no class.
  return speck.size() > 1 && std::all_of(speck.begin() + 1, speck.end(), [](std::uint8_t f) { return f != 0; });
}

Choice chooseLevels(const LevelCounts& counts, const Options& options) {
  Choice choice;
  // The background is the first level with the largest count.
  auto background = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // The strict comparison keeps the lowest level on a tie: (2, 50) and (5, 50) give 2.
    if (it->second > background->second) background = it;
  }
  if (background != counts.end()) choice.background = background->first;
  if (options.levels.empty()) {
    const Side side = options.side == Side::Brighter ? Side::Brighter : Side::Darker;
    choice.name = side == Side::Darker ? "darker" : "brighter";
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      // The counts ascend by level, so comparing positions compares levels. With (1, 10), (4, 90),
      // (7, 20) the background is 4, darker picks 1 and brighter picks 7.
      if (side == Side::Darker ? it < background : it > background) choice.levels.push_back(it->first);
    }
    return choice;
  }
  choice.name = "listed";
  std::vector<std::int32_t>& chosen = choice.levels;
  chosen = options.levels;
  // The sorted order decides the class indices: the lowest listed level becomes class 1.
  std::sort(chosen.begin(), chosen.end());
  for (const std::int32_t level : chosen) {
    const auto found = std::lower_bound(
        counts.begin(), counts.end(), level,
        [](const std::pair<std::int32_t, std::int64_t>& entry, std::int32_t l) { return entry.first < l; });
    // lower_bound gives the first entry not below the level, so it may be a higher one. Level 0 is
    // refused here too, because the counts never hold it.
    if (found == counts.end() || found->first != level) {
      std::string present;
      for (const auto& entry : counts) {
        present += (present.empty() ? "" : ", ") + std::to_string(entry.first);
      }
      throw std::invalid_argument("objects: no pixel of the class map has level " + std::to_string(level) +
                                  " (its levels: " + (present.empty() ? std::string("none") : present) + ")");
    }
  }
  return choice;
}

Side interiorSide(const std::uint8_t* index, std::size_t width, std::size_t height,
                  const std::vector<std::uint8_t>& sideOf) {
  // Indexed by side; cell 0 stays unused.
  std::int64_t interior[3] = {0, 0, 0};
  // The outermost rows and columns are left out, as they lack some of the eight neighbours. A map
  // less than 3 pixels wide or high therefore counts nothing and ends as a tie. Writing y + 1 <
  // height keeps a height of 0 from wrapping around.
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::uint8_t* row = index + y * width;
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const std::uint8_t s = sideOf[row[x]];
      if (s == 0) continue;
      bool inside = true;
      for (const std::uint8_t* r : {row - width, row, row + width}) {
        // The whole 3 x 3 block must be on side s, though its classes may differ. A lone 2 x 2
        // speck adds nothing, a lone 3 x 3 block adds 1.
        inside = inside && sideOf[r[x - 1]] == s && sideOf[r[x]] == s && sideOf[r[x + 1]] == s;
      }
      interior[s] += inside ? 1 : 0;
    }
  }
  return interior[2] > interior[1] ? Side::Brighter : Side::Darker;
}

void writeClassIndex(const ClassMapView& view, const std::vector<std::int32_t>& chosen, std::uint8_t* index) {
  switch (view.type) {
    case Sample::UInt8: {
      // A table lookup per byte: OpenCV's LUT.
      cv::Mat table(1, 256, CV_8U, cv::Scalar(0));
      if (view.grayLevels != nullptr) {
        for (int g = 0; g < 256; ++g) {
          // The table is indexed by gray but holds the position of the gray's level: with chosen
          // levels 3 and 8, a gray of level 8 gets 2. Grays whose level was not chosen keep 0.
          const auto found = std::find(chosen.begin(), chosen.end(), view.grayLevels[g]);
          if (found == chosen.end()) continue;
          table.at<std::uint8_t>(0, g) = static_cast<std::uint8_t>(found - chosen.begin() + 1);
        }
      } else {
        for (std::size_t k = 0; k < chosen.size(); ++k) {
          // The chosen levels must be levels counted in this map, which keeps them within the
          // table's 256 cells.
          table.at<std::uint8_t>(0, chosen[k]) = static_cast<std::uint8_t>(k + 1);
        }
      }
      // cv::Mat takes a non-const pointer even for input; LUT only reads from it. The casts to int
      // hold because checkView limits both sides.
      const cv::Mat in(static_cast<int>(view.height), static_cast<int>(view.width), CV_8U,
                       const_cast<void*>(view.data), view.rowStride);
      cv::Mat out(static_cast<int>(view.height), static_cast<int>(view.width), CV_8U, index);
      // out already has the size and type LUT needs, so its buffer is kept and the result lands
      // directly in index. With another size or type OpenCV would allocate a new buffer and leave
      // index unwritten.
      cv::LUT(in, table, out);
      return;
    }
    case Sample::UInt16:
      return writeSamples<std::uint16_t>(view, chosen, index);
    case Sample::Int32:
      return writeSamples<std::int32_t>(view, chosen, index);
  }
}

}  // namespace histseg::objects::detail
