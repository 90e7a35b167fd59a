#include "level/refinement.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "level/levelling.hpp"

namespace histseg {

namespace {

struct Bell {
  int peak = 0;
  std::int32_t height = 0;
  std::int32_t width = 0;

  double model(int x) const { return bellModel(height, x, peak, width); }
  // The logarithm of the model: no underflow far from the peak.
  double logModel(int x) const {
    const double d = static_cast<double>(x - peak);
    return std::log(static_cast<double>(height)) - d * d / static_cast<double>(width);
  }
};

std::optional<Bell> bellIn(const LevelClass& c, const std::vector<FitRecord>& fits) {
  std::optional<Bell> bell;
  for (const FitRecord& f : fits) {
    if (!f.peaked || f.width < 1 || f.peakCount < 1) continue;
    if (f.peakLevel < c.firstGray || f.peakLevel > c.lastGray) continue;
    if (!bell || f.peakCount > bell->height) bell = Bell{f.peakLevel, f.peakCount, f.width};
  }
  return bell;
}

// The last level from the left peak up where the left bell is at least the right one.
int crossing(const Bell& left, const Bell& right) {
  int last = left.peak;
  for (int x = left.peak + 1; x < right.peak; ++x) {
    if (right.logModel(x) > left.logModel(x)) break;
    last = x;
  }
  return last;
}

bool explains(const Bell& bell, const Histogram& s, int x) {
  return 2.0 * bell.model(x) >= static_cast<double>(s[static_cast<std::size_t>(x)]);
}

// The bell of the class above the limit, walking down to `floor`: the limit closes
// the class below, so it ends on the neighbour's last level or in the gap above it.
int belowBell(const Bell& bell, const Histogram& s, int floor) {
  int own = bell.peak;
  for (int x = bell.peak - 1; x >= floor; --x) {
    if (s[static_cast<std::size_t>(x)] <= 0) continue;
    if (!explains(bell, s, x)) return x + (own - x) / 2;
    own = x;
  }
  return floor;
}

// The bell of the class below the limit, walking up to `ceiling`.
int aboveBell(const Bell& bell, const Histogram& s, int ceiling) {
  int own = bell.peak;
  for (int x = bell.peak + 1; x <= ceiling; ++x) {
    if (s[static_cast<std::size_t>(x)] <= 0) continue;
    if (!explains(bell, s, x)) return own + (x - own) / 2;
    own = x;
  }
  return ceiling;
}

}  // namespace

Marks refineLimits(const Histogram& smoothed, const std::vector<FitRecord>& fits,
                   const Marks& limits) {
  const std::vector<LevelClass> classes = levelClasses(limits, smoothed);
  Marks refined{};
  refined[0] = limits[0];
  refined[kMaxLevel] = limits[kMaxLevel];
  int previous = 0;  // the refined limit of the class before, 0 before the first
  for (std::size_t k = 0; k + 1 < classes.size(); ++k) {
    const int limit = classes[k].lastGray;
    // The class below keeps at least one level above the refined limit before it,
    // the class above at least its last level.
    const int lowest = previous + 1;
    const int highest = classes[k + 1].lastGray - 1;
    const std::optional<Bell> below = bellIn(classes[k], fits);
    const std::optional<Bell> above = bellIn(classes[k + 1], fits);
    int moved = limit;
    if (below && above) {
      moved = crossing(*below, *above);
    } else if (above) {
      moved = belowBell(*above, smoothed, lowest);
    } else if (below) {
      moved = aboveBell(*below, smoothed, highest + 1);
    }
    moved = std::clamp(moved, lowest, highest);
    refined[static_cast<std::size_t>(moved)] = limits[static_cast<std::size_t>(limit)];
    previous = moved;
  }
  return refined;
}

}  // namespace histseg
