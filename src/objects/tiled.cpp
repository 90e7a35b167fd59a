#include "objects/tiled.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "objects/class_map.hpp"
#include "objects/measure.hpp"
#include "objects/split.hpp"
#include "objects/window.hpp"

namespace histseg::objects {
namespace {

using detail::Choice;
using detail::chooseLevels;
using detail::defaultSplitHeight;
using detail::findForced;
using detail::Forced;
using detail::LevelCounts;

// The margin an owned region keeps from a window's edges inside the image: the
// speck trim of a pixel reads its neighbours, so the frame's outer pixel is trimmed
// as if the image ended there, and a region near it might be cut.
constexpr std::size_t kMargin = 2;

struct Grid {
  std::size_t width, height, tile, overlap;
  std::size_t columns() const { return (width + tile - 1) / tile; }
  std::size_t rows() const { return (height + tile - 1) / tile; }
  Window core(std::size_t tx, std::size_t ty) const {
    const std::size_t x = tx * tile, y = ty * tile;
    return {x, y, std::min(tile, width - x), std::min(tile, height - y)};
  }
  Window around(const Window& c, std::size_t frame) const {
    const std::size_t x = c.x > frame ? c.x - frame : 0, y = c.y > frame ? c.y - frame : 0;
    return {x, y, std::min(width, c.x + c.width + frame) - x, std::min(height, c.y + c.height + frame) - y};
  }
};

// One window's pixels as the library reads them.
struct Pixels {
  Window at;
  std::vector<std::uint8_t> samples, gray;
  std::vector<std::uint16_t> wide;
};

void readWindow(const TileSource& source, const Window& w, Pixels& p) {
  p.at = w;
  source.read(w, p.samples, p.gray, p.wide);
  const std::size_t n = w.width * w.height;
  const bool grayOwn = source.withGray && source.grayLevels == nullptr;
  if (p.samples.size() != n || (grayOwn && p.gray.size() != n) ||
      (source.withSamples && p.wide.size() != n)) {
    throw std::invalid_argument("objects: the tile source gave a window of another size");
  }
}

ClassMapView classMapOf(const TileSource& source, const Pixels& p) {
  return source.grayLevels != nullptr
             ? levelledGrayView(p.samples.data(), source.grayLevels, p.at.width, p.at.height)
             : classMapView(p.samples.data(), p.at.width, p.at.height);
}

std::uint64_t keyOf(std::size_t x, std::size_t y) { return (static_cast<std::uint64_t>(y) << 32) | x; }

// Where an object of a window's result starts (its first pixel, in the image) and
// whether the window's core owns it.
struct Start {
  std::size_t x = 0, y = 0;
  bool owned = false;
};

std::vector<Start> startsOf(const Objects& found, const Window& at, const Window& core) {
  std::vector<Start> starts;
  for (const Object& o : found.objects) {
    const std::uint32_t* row = found.labels.data() + static_cast<std::size_t>(o.bboxY) * found.width;
    auto x = static_cast<std::size_t>(o.bboxX);
    while (row[x] != o.id) ++x;
    Start s{at.x + x, at.y + static_cast<std::size_t>(o.bboxY), false};
    s.owned = s.x >= core.x && s.x < core.x + core.width && s.y >= core.y && s.y < core.y + core.height;
    starts.push_back(s);
  }
  return starts;
}

// Throws unless the owned object `o` of the window `at` is whole in it and, with
// `reach`, small enough to be whole in every window that sees a pixel of it.
void checkInside(const Object& o, const Window& at, const Grid& g, bool reach) {
  const auto x0 = static_cast<std::size_t>(o.bboxX), y0 = static_cast<std::size_t>(o.bboxY);
  const auto x1 = x0 + static_cast<std::size_t>(o.bboxWidth), y1 = y0 + static_cast<std::size_t>(o.bboxHeight);
  const bool cut = (at.x > 0 && x0 < kMargin) || (at.y > 0 && y0 < kMargin) ||
                   (at.x + at.width < g.width && x1 + kMargin > at.width) ||
                   (at.y + at.height < g.height && y1 + kMargin > at.height);
  const std::size_t most = g.overlap - kMargin;
  if (cut || (reach && (x1 - x0 > most || y1 - y0 > most))) {
    throw std::invalid_argument("objects: a region at (" + std::to_string(at.x + x0) + ", " +
                                std::to_string(at.y + y0) + ") reaches past the tiles' overlap of " +
                                std::to_string(g.overlap) + " pixels (its box at most " +
                                std::to_string(most) + "); a larger overlap is needed");
  }
}

// The whole map's levels and, per level rank, the interior pixels of either side
// (a pixel and its eight neighbours all of levels in (0, B) has its largest level
// below B; all above B, its smallest above B).
struct LevelStats {
  LevelCounts counts;
  std::vector<std::int32_t> rankLevel;   // the level of each rank, ascending (0 first)
  std::vector<std::int64_t> byMax, byMin;  // pixels with min9 > 0 by rank of max9 / min9
};

std::array<std::uint16_t, 256> ranksOf(const TileSource& source, std::vector<std::int32_t>& rankLevel) {
  std::vector<std::int32_t> levels{0};
  for (int s = 0; s < 256; ++s) levels.push_back(source.grayLevels != nullptr ? source.grayLevels[s] : s);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::array<std::uint16_t, 256> rank{};
  for (int s = 0; s < 256; ++s) {
    const std::int32_t l = source.grayLevels != nullptr ? source.grayLevels[s] : s;
    rank[static_cast<std::size_t>(s)] =
        static_cast<std::uint16_t>(std::lower_bound(levels.begin(), levels.end(), l) - levels.begin());
  }
  rankLevel = levels;
  return rank;
}

void countTile(const Pixels& p, const Window& core, const Grid& g, const std::array<std::uint16_t, 256>& rank,
               std::vector<std::int64_t>& perRank, LevelStats& st) {
  const std::size_t w = p.at.width;
  const auto r = [&](std::size_t x, std::size_t y) { return rank[p.samples[(y - p.at.y) * w + (x - p.at.x)]]; };
  for (std::size_t y = core.y; y < core.y + core.height; ++y) {
    for (std::size_t x = core.x; x < core.x + core.width; ++x) {
      ++perRank[r(x, y)];
      if (x == 0 || y == 0 || x + 1 == g.width || y + 1 == g.height) continue;
      std::uint16_t lo = r(x, y), hi = lo;
      for (std::size_t yy = y - 1; yy <= y + 1; ++yy) {
        for (std::size_t xx = x - 1; xx <= x + 1; ++xx) lo = std::min(lo, r(xx, yy)), hi = std::max(hi, r(xx, yy));
      }
      if (lo > 0) ++st.byMax[hi], ++st.byMin[lo];
    }
  }
}

LevelStats levelStats(const TileSource& source, const Grid& g) {
  LevelStats st;
  const std::array<std::uint16_t, 256> rank = ranksOf(source, st.rankLevel);
  std::vector<std::int64_t> perRank(st.rankLevel.size(), 0);
  st.byMax.assign(st.rankLevel.size(), 0);
  st.byMin.assign(st.rankLevel.size(), 0);
  Pixels p;
  for (std::size_t ty = 0; ty < g.rows(); ++ty) {
    for (std::size_t tx = 0; tx < g.columns(); ++tx) {
      const Window core = g.core(tx, ty);
      readWindow(source, g.around(core, 1), p);
      countTile(p, core, g, rank, perRank, st);
    }
  }
  for (std::size_t k = 1; k < perRank.size(); ++k) {
    if (perRank[k] > 0 && st.rankLevel[k] > 0) st.counts.emplace_back(st.rankLevel[k], perRank[k]);
  }
  return st;
}

// The classes chosen for the whole map, as findObjects chooses them.
Choice wholeChoice(const LevelStats& st, const Options& options) {
  if (!options.levels.empty() || options.side != Side::Auto) return chooseLevels(st.counts, options);
  Options side = options;
  side.side = Side::Darker;
  Choice darker = chooseLevels(st.counts, side);
  side.side = Side::Brighter;
  Choice brighter = chooseLevels(st.counts, side);
  if (darker.levels.empty() || brighter.levels.empty() ||
      darker.levels.size() + brighter.levels.size() > kMaxObjectClasses) {
    return brighter.levels.size() > darker.levels.size() ? brighter : darker;
  }
  std::int64_t dark = 0, bright = 0;
  for (std::size_t k = 1; k < st.rankLevel.size(); ++k) {
    dark += st.rankLevel[k] < darker.background ? st.byMax[k] : 0;
    bright += st.rankLevel[k] > darker.background ? st.byMin[k] : 0;
  }
  return bright > dark ? brighter : darker;
}

// The whole map's regions of the chosen classes, for the decisions findObjects takes
// on them under `auto` (the background spreading, the minimum area, the speck
// classes), found without any overlap: each tile's core is labelled alone and its
// labels are joined to those of its left and upper neighbours across the edge,
// eight-connected as findObjects labels. Held: a union-find of the tiles' labels and
// a region's box, area and first pixel for each; a row of labels along the edge.
// With speck classes, the pixels the speck trim leaves: the pieces of the regions
// that the drop of specks judges.
struct Piece {
  std::int64_t area = 0;
  std::int64_t solid = 0;  // its pixels of classes other than the speck classes
  // The first 2 x 2 block holding a pixel of it, in the order findObjects' labelling
  // (OpenCV's) scans them: two rows at a time, left to right. Its labels follow it.
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  std::size_t x0 = std::numeric_limits<std::size_t>::max(), y0 = x0, x1 = 0, y1 = 0;  // [x0, x1)
};

using ClassTable = std::array<std::uint8_t, 256>;

ClassTable classTable(const TileSource& source, const std::vector<std::int32_t>& levels) {
  ClassTable table{};
  for (int s = 0; s < 256; ++s) {
    const std::int32_t l = source.grayLevels != nullptr ? source.grayLevels[s] : s;
    const auto it = std::find(levels.begin(), levels.end(), l);
    table[static_cast<std::size_t>(s)] =
        it == levels.end() ? 0 : static_cast<std::uint8_t>(it - levels.begin() + 1);
  }
  return table;
}

class WholeRegions {
 public:
  // Labels the classes of `levels` over the whole map; with `speck` (flags by class
  // index), what the speck trim leaves of them.
  WholeRegions(const TileSource& source, const Grid& g, const std::vector<std::int32_t>& levels,
               const std::vector<std::uint8_t>* speck = nullptr);

  // The region the tile's local label belongs to (its root), after the labelling.
  std::uint32_t rootOf(std::size_t tile, int local) {
    return find(static_cast<std::uint32_t>(offsets_[tile] + static_cast<std::size_t>(local)));
  }
  const Piece& region(std::uint32_t root) const { return pieces_[root]; }
  // The areas of all regions, in no order.
  std::vector<std::int64_t> areas() const;
  // Whether the background spreads into the classes: findObjects' test on its regions.
  bool spreads() const;
  // The pieces dropped as specks that findObjects counts: fewer than `minArea`
  // pixels of other classes, at least `minArea` in all.
  std::int64_t droppedSpecks(std::int64_t minArea) const;
  // Throws unless the box of every region with at least `minArea` pixels of classes
  // other than the speck classes is at most overlap - kMargin pixels each way.
  void checkKept(std::int64_t minArea, std::size_t overlap) const;

  // Labels the core of a tile into `labels` (CV_32S, the core's size) from the
  // window `p` around it (the core with a frame of 1); returns the labels' count.
  // `mask` gets 1 for a speck class's pixel kept, 2 for another class's.
  static int labelCore(const Pixels& p, const Window& core, const Grid& g, const ClassTable& table,
                       const std::vector<std::uint8_t>* speck, cv::Mat& mask, cv::Mat& labels);

 private:
  std::uint32_t find(std::uint32_t a) {
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  void takeTile(const cv::Mat& labels, const cv::Mat& mask, int count, const Window& core,
                const Grid& g);

  std::vector<std::uint32_t> parent_;
  std::vector<Piece> pieces_;          // per label; once joined, the roots' are the regions'
  std::vector<std::size_t> offsets_;   // per tile, row by row: its labels' first id less 1
  std::vector<std::uint32_t> above_, here_, left_;  // labels along the edges
  std::size_t rows_ = 0;
};

// A speck class's pixel stays where five or more of its eight neighbours (in the
// image) are of the classes, as findObjects trims them.
int WholeRegions::labelCore(const Pixels& p, const Window& core, const Grid& g,
                            const ClassTable& table, const std::vector<std::uint8_t>* speck,
                            cv::Mat& mask, cv::Mat& labels) {
  mask.create(static_cast<int>(core.height), static_cast<int>(core.width), CV_8U);
  const auto cls = [&](std::size_t x, std::size_t y) {
    return table[p.samples[(y - p.at.y) * p.at.width + (x - p.at.x)]];
  };
  for (std::size_t y = core.y; y < core.y + core.height; ++y) {
    std::uint8_t* m = mask.ptr<std::uint8_t>(static_cast<int>(y - core.y));
    for (std::size_t x = core.x; x < core.x + core.width; ++x) {
      const std::uint8_t k = cls(x, y);
      std::uint8_t& out = m[x - core.x];
      out = k == 0 ? 0 : 2;
      if (k == 0 || speck == nullptr || (*speck)[k] == 0) continue;
      int n = 0;
      for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(g.height - 1, y + 1); ++yy) {
        for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(g.width - 1, x + 1); ++xx) {
          n += (xx != x || yy != y) && cls(xx, yy) != 0 ? 1 : 0;
        }
      }
      out = n >= 5 ? 1 : 0;
    }
  }
  return cv::connectedComponents(mask, labels, 8, CV_32S);
}

WholeRegions::WholeRegions(const TileSource& source, const Grid& g,
                           const std::vector<std::int32_t>& levels,
                           const std::vector<std::uint8_t>* speck) {
  const ClassTable table = classTable(source, levels);
  parent_.assign(1, 0);
  pieces_.assign(1, Piece{});
  rows_ = g.height;
  above_.assign(g.width, 0);
  here_.assign(g.width, 0);
  Pixels p;
  cv::Mat mask, labels;
  for (std::size_t ty = 0; ty < g.rows(); ++ty) {
    for (std::size_t tx = 0; tx < g.columns(); ++tx) {
      const Window core = g.core(tx, ty);
      readWindow(source, g.around(core, 1), p);
      const int count = labelCore(p, core, g, table, speck, mask, labels);
      offsets_.push_back(parent_.size() - 1);
      const std::size_t ids = parent_.size() + static_cast<std::size_t>(count);
      if (ids > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("objects: too many regions for a tiled run");
      }
      takeTile(labels, mask, count, core, g);
    }
    std::swap(above_, here_);
  }
  for (std::uint32_t id = 1; id < parent_.size(); ++id) {
    const std::uint32_t root = find(id);
    if (root == id) continue;
    Piece& r = pieces_[root];
    const Piece& q = pieces_[id];
    r.area += q.area;
    r.solid += q.solid;
    r.first = std::min(r.first, q.first);
    r.x0 = std::min(r.x0, q.x0), r.y0 = std::min(r.y0, q.y0);
    r.x1 = std::max(r.x1, q.x1), r.y1 = std::max(r.y1, q.y1);
  }
}

// The pieces of a tile's labels and their joins to the labels left of the core and
// above it (the pixel's three neighbours across each edge).
void WholeRegions::takeTile(const cv::Mat& labels, const cv::Mat& mask, int count,
                            const Window& core, const Grid& g) {
  const auto base = static_cast<std::uint32_t>(parent_.size() - 1);
  for (int l = 1; l < count; ++l) parent_.push_back(base + static_cast<std::uint32_t>(l));
  pieces_.resize(parent_.size());
  const auto id = [&](std::size_t x, std::size_t y) {
    const std::int32_t l = labels.ptr<std::int32_t>(static_cast<int>(y))[x];
    return l == 0 ? 0u : base + static_cast<std::uint32_t>(l);
  };
  for (std::size_t y = 0; y < core.height; ++y) {
    for (std::size_t x = 0; x < core.width; ++x) {
      const std::uint32_t a = id(x, y);
      if (a == 0) continue;
      Piece& q = pieces_[a];
      const std::size_t ix = core.x + x, iy = core.y + y;
      q.first = std::min(q.first, keyOf(ix / 2, iy / 2));
      ++q.area;
      q.solid += mask.ptr<std::uint8_t>(static_cast<int>(y))[x] == 2 ? 1 : 0;
      q.x0 = std::min(q.x0, ix), q.y0 = std::min(q.y0, iy);
      q.x1 = std::max(q.x1, ix + 1), q.y1 = std::max(q.y1, iy + 1);
      for (std::size_t d = 0; d < 3 && x == 0 && core.x > 0; ++d) {
        const bool in = y + d >= 1 && y + d - 1 < core.height;
        if (in && left_[y + d - 1] != 0) unite(a, left_[y + d - 1]);
      }
      for (std::size_t d = 0; d < 3 && y == 0 && core.y > 0; ++d) {
        const bool in = ix + d >= 1 && ix + d - 1 < g.width;
        if (in && above_[ix + d - 1] != 0) unite(a, above_[ix + d - 1]);
      }
    }
  }
  left_.assign(core.height, 0);
  for (std::size_t y = 0; y < core.height; ++y) left_[y] = id(core.width - 1, y);
  for (std::size_t x = 0; x < core.width; ++x) here_[core.x + x] = id(x, core.height - 1);
}

std::vector<std::int64_t> WholeRegions::areas() const {
  std::vector<std::int64_t> out;
  for (std::uint32_t id = 1; id < parent_.size(); ++id) {
    if (parent_[id] == id) out.push_back(pieces_[id].area);
  }
  return out;
}

bool WholeRegions::spreads() const {
  std::int64_t total = 0;
  const Piece* largest = &pieces_.front();
  for (std::uint32_t id = 1; id < parent_.size(); ++id) {
    if (parent_[id] != id) continue;
    const Piece& r = pieces_[id];
    total += r.area;
    // Of regions alike in area, findObjects takes the one of the first label.
    const bool first = r.area == largest->area && r.first < largest->first;
    if (r.area > largest->area || first) largest = &r;
  }
  if (largest->area == 0) return false;
  const std::size_t w = largest->x1 - largest->x0, h = largest->y1 - largest->y0;
  const std::size_t cols = above_.size();
  const bool edge =
      largest->x0 == 0 || largest->y0 == 0 || largest->x1 == cols || largest->y1 == rows_;
  return edge && (2 * w >= cols || 2 * h >= rows_) && 4 * largest->area >= total;
}

std::int64_t WholeRegions::droppedSpecks(std::int64_t minArea) const {
  std::int64_t n = 0;
  for (std::uint32_t id = 1; id < parent_.size(); ++id) {
    const Piece& r = pieces_[id];
    n += parent_[id] == id && r.solid < minArea && r.area >= minArea ? 1 : 0;
  }
  return n;
}

// A piece kept is decided on in the window that owns it, as in the whole run only
// when it lies whole inside, with the margin the trim reads around it.
void WholeRegions::checkKept(std::int64_t minArea, std::size_t overlap) const {
  const std::size_t most = overlap - kMargin;
  for (std::uint32_t id = 1; id < parent_.size(); ++id) {
    const Piece& r = pieces_[id];
    if (parent_[id] != id || r.solid < minArea || (r.x1 - r.x0 <= most && r.y1 - r.y0 <= most)) {
      continue;
    }
    throw std::invalid_argument("objects: a region at (" + std::to_string(r.x0) + ", " +
                                std::to_string(r.y0) + ") reaches past the tiles' overlap of " +
                                std::to_string(overlap) + " pixels (its box at most " +
                                std::to_string(most) + "); a larger overlap is needed");
  }
}

// The minimum area from the data, from the regions' areas, as findObjects takes it.
std::int64_t minAreaFrom(std::vector<std::int64_t> areas) {
  std::sort(areas.begin(), areas.end());
  std::int64_t total = 0, below = 0, reference = 0;
  for (const std::int64_t a : areas) total += a >= kDefaultMinArea ? a : 0;
  for (const std::int64_t a : areas) {
    if (a < kDefaultMinArea) continue;
    below += a;
    if (2 * below >= total) {
      reference = a;
      break;
    }
  }
  const double fraction = kMinAreaFraction * static_cast<double>(reference);
  return std::max(kDefaultMinArea, static_cast<std::int64_t>(std::llround(fraction)));
}

// Per class, the pixels in regions of at least `minArea` pixels and those of them
// interior (the pixel and its eight neighbours of the classes, off the image's edge).
void countLarge(const TileSource& source, const Grid& g, const ClassTable& table,
                WholeRegions& regions, std::int64_t minArea, std::vector<std::int64_t>& large,
                std::vector<std::int64_t>& core) {
  Pixels p;
  cv::Mat mask, labels;
  std::size_t tile = 0;
  for (std::size_t ty = 0; ty < g.rows(); ++ty) {
    for (std::size_t tx = 0; tx < g.columns(); ++tx, ++tile) {
      const Window c = g.core(tx, ty);
      readWindow(source, g.around(c, 1), p);
      WholeRegions::labelCore(p, c, g, table, nullptr, mask, labels);
      const auto cls = [&](std::size_t x, std::size_t y) {
        return table[p.samples[(y - p.at.y) * p.at.width + (x - p.at.x)]];
      };
      for (std::size_t y = 0; y < c.height; ++y) {
        const std::int32_t* row = labels.ptr<std::int32_t>(static_cast<int>(y));
        for (std::size_t x = 0; x < c.width; ++x) {
          if (row[x] == 0 || regions.region(regions.rootOf(tile, row[x])).area < minArea) continue;
          const std::size_t ix = c.x + x, iy = c.y + y;
          const std::uint8_t k = cls(ix, iy);
          ++large[k];
          if (ix == 0 || iy == 0 || ix + 1 == g.width || iy + 1 == g.height) continue;
          bool in = true;
          for (std::size_t yy = iy - 1; yy <= iy + 1 && in; ++yy) {
            for (std::size_t xx = ix - 1; xx <= ix + 1 && in; ++xx) in = cls(xx, yy) != 0;
          }
          core[k] += in ? 1 : 0;
        }
      }
    }
  }
}

// The regions dropped as specks, counted on the whole map: a window holds only part
// of a net of threads larger than the overlap, which it drops all the same (a part
// holds no more of the other classes than the whole), but whose size it cannot tell.
// Throws when a region kept does not fit the overlap.
std::int64_t specksDropped(const TileSource& source, const Grid& g,
                           const std::vector<std::int32_t>& levels, const Objects& out) {
  if (out.speckLevels.empty()) return 0;
  std::vector<std::uint8_t> speck(levels.size() + 1, 0);
  for (std::size_t k = 1; k <= levels.size(); ++k) {
    const auto& s = out.speckLevels;
    speck[k] = std::find(s.begin(), s.end(), levels[k - 1]) != s.end() ? 1 : 0;
  }
  const WholeRegions pieces(source, g, levels, &speck);
  pieces.checkKept(out.minArea, g.overlap);
  return pieces.droppedSpecks(out.minArea);
}

// While the background spreads into the side, its class next to the background
// joins it; when the whole side goes, the other side is taken the same way (once:
// `turned`). Returns the regions of the classes left.
std::unique_ptr<WholeRegions> spreadSide(const TileSource& source, const Grid& g, const LevelCounts& counts,
                                         Choice& choice, bool& turned, Objects& out) {
  auto regions = std::make_unique<WholeRegions>(source, g, choice.levels);
  while (!choice.levels.empty() && regions->spreads()) {
    const auto nearest = choice.name == "darker" ? choice.levels.end() - 1 : choice.levels.begin();
    out.backgroundLevels.push_back(*nearest);
    choice.levels.erase(nearest);
    if (choice.levels.empty() && !turned) {
      turned = true;
      Choice opposite = detail::otherSide(counts, choice);
      if (opposite.levels.size() <= kMaxObjectClasses) choice = std::move(opposite);
    }
    regions = std::make_unique<WholeRegions>(source, g, choice.levels);
  }
  std::sort(out.backgroundLevels.begin(), out.backgroundLevels.end());
  return regions;
}

// The minimum area from the data and, per class of `choice` (flags by class index,
// from 1), whether it is a speck class: threads of noise among them.
std::vector<std::uint8_t> speckFlags(const TileSource& source, const Grid& g, const LevelCounts& counts,
                                     const Choice& choice, WholeRegions& regions,
                                     const Options& options, Objects& out) {
  out.minArea = options.minArea ? *options.minArea : minAreaFrom(regions.areas());
  const std::size_t classes = choice.levels.size();
  std::vector<std::int64_t> large(classes + 1, 0), core(classes + 1, 0);
  if (classes > 0) {
    const ClassTable table = classTable(source, choice.levels);
    countLarge(source, g, table, regions, out.minArea, large, core);
  }
  const bool solid = !options.minArea;
  std::vector<std::uint8_t> speck(classes + 1, 0);
  for (std::size_t k = 1; k <= classes; ++k) {
    std::int64_t total = 0;
    for (const auto& [level, n] : counts) total += level == choice.levels[k - 1] ? n : 0;
    const bool few = 2 * large[k] < total || (solid && 10 * core[k] < large[k]);
    speck[k] = total > 0 && few ? 1 : 0;
  }
  return speck;
}

// What findObjects decides on the whole map's regions under `auto`: the background's
// spread into the side, the minimum area from the data and the speck classes; a side
// left with speck classes alone goes to the background too, and the other side is
// taken. Sets them in `out` and returns the classes left.
Choice autoDecision(const TileSource& source, const Grid& g, const LevelCounts& counts,
                    Choice choice, const Options& options, Objects& out) {
  bool turned = false;
  auto regions = spreadSide(source, g, counts, choice, turned, out);
  std::vector<std::uint8_t> speck = speckFlags(source, g, counts, choice, *regions, options, out);
  if (!turned && detail::onlySpecks(speck) && detail::turnSide(counts, choice, out.backgroundLevels)) {
    turned = true;
    regions = spreadSide(source, g, counts, choice, turned, out);
    speck = speckFlags(source, g, counts, choice, *regions, options, out);
  }
  out.choice = choice.name;
  for (std::size_t k = 1; k <= choice.levels.size(); ++k) {
    (speck[k] != 0 ? out.speckLevels : out.levels).push_back(choice.levels[k - 1]);
  }
  out.droppedSpecks = specksDropped(source, g, choice.levels, out);
  return choice;
}

// What a pass takes of every window: the window's result and the starts of its
// objects; the window's core and frame.
using Visit = std::function<void(const Objects&, const std::vector<Start>&, const Pixels&, const Window&)>;

void eachWindow(const TileSource& source, const Grid& g, const Options& o, Forced f, bool gray,
                std::size_t ty, const Visit& visit) {
  Pixels p;
  for (std::size_t tx = 0; tx < g.columns(); ++tx) {
    const Window core = g.core(tx, ty);
    const Window at = g.around(core, g.overlap);
    readWindow(source, at, p);
    f.ownX0 = static_cast<std::int64_t>(core.x - at.x);
    f.ownY0 = static_cast<std::int64_t>(core.y - at.y);
    f.ownX1 = f.ownX0 + static_cast<std::int64_t>(core.width);
    f.ownY1 = f.ownY0 + static_cast<std::int64_t>(core.height);
    const Gray8View gv{source.grayLevels != nullptr ? p.samples.data() : p.gray.data(), at.width, at.height, 0};
    const SampleView sv{p.wide.data(), at.width, at.height, 0};
    const bool wide = gray && source.withSamples;
    const Objects found = findForced(classMapOf(source, p), o, gray ? &gv : nullptr, wide ? &sv : nullptr, f);
    visit(found, startsOf(found, at, core), p, core);
  }
}

// The minimum area and the speck classes from the regions before holes and specks
// (each counted by the tile owning its first pixel).
void regionStats(const TileSource& source, const Grid& g, const Options& options, const Choice& choice,
                 const LevelCounts& counts, Objects& out) {
  Options o = options;
  o.keepHoles = true;
  o.split = false;
  o.minArea = 0;
  o.dropBorder = false;
  Forced f;
  f.choice = choice;
  const std::size_t classes = choice.levels.size();
  const bool bySide = options.levels.empty();
  std::map<std::int64_t, std::vector<std::int64_t>> byArea;  // per class pixels of regions of each area
  std::array<std::uint8_t, 256> classOfSample{};
  for (int s = 0; s < 256; ++s) {
    const std::int32_t l = source.grayLevels != nullptr ? source.grayLevels[s] : s;
    const auto it = std::find(choice.levels.begin(), choice.levels.end(), l);
    classOfSample[static_cast<std::size_t>(s)] =
        it == choice.levels.end() ? 0 : static_cast<std::uint8_t>(it - choice.levels.begin() + 1);
  }
  const Visit visit = [&](const Objects& found, const std::vector<Start>& starts, const Pixels& p, const Window&) {
    std::vector<std::vector<std::int64_t>*> slot(found.objects.size() + 1, nullptr);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const Object& r = found.objects[i];
      if (!starts[i].owned) continue;
      checkInside(r, p.at, g, false);
      std::vector<std::int64_t>& v = byArea[r.area];
      v.resize(classes + 1, 0);
      v[0] += 1;
      if (bySide) slot[r.id] = &v;
    }
    if (!bySide) return;
    for (std::size_t i = 0; i < found.labels.size(); ++i) {
      if (slot[found.labels[i]] != nullptr) ++(*slot[found.labels[i]])[classOfSample[p.samples[i]]];
    }
  };
  for (std::size_t ty = 0; ty < g.rows(); ++ty) eachWindow(source, g, o, f, false, ty, visit);
  if (!options.minArea) {
    std::int64_t total = 0, below = 0, reference = 0;
    for (const auto& [area, v] : byArea) total += area >= kDefaultMinArea ? area * v[0] : 0;
    for (const auto& [area, v] : byArea) {
      if (area < kDefaultMinArea) continue;
      below += area * v[0];
      if (2 * below >= total) {
        reference = area;
        break;
      }
    }
    out.minArea = std::max(kDefaultMinArea,
                           static_cast<std::int64_t>(std::llround(kMinAreaFraction * static_cast<double>(reference))));
  } else {
    out.minArea = *options.minArea;
  }
  std::vector<std::int64_t> large(classes + 1, 0);
  for (const auto& [area, v] : byArea) {
    for (std::size_t k = 1; k <= classes && area >= out.minArea; ++k) large[k] += v[k];
  }
  for (std::size_t k = 1; k <= classes; ++k) {
    std::int64_t total = 0;
    for (const auto& [level, n] : counts) total += level == choice.levels[k - 1] ? n : 0;
    const bool speck = bySide && total > 0 && 2 * large[k] < total;
    (speck ? out.speckLevels : out.levels).push_back(choice.levels[k - 1]);
  }
}

// The split's seed height from the regions with their holes filled, and the check
// that every region to be split lies within the overlap.
void regionsToSplit(const TileSource& source, const Grid& g, const Options& options, const Forced& f,
                    Objects& out) {
  Options o = options;
  o.split = false;
  o.minArea = out.minArea;
  o.dropBorder = false;
  std::vector<std::int64_t> areas;
  const Visit visit = [&](const Objects& found, const std::vector<Start>& starts, const Pixels& p, const Window&) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (!starts[i].owned) continue;
      checkInside(found.objects[i], p.at, g, true);
      areas.push_back(found.objects[i].area);
    }
  };
  for (std::size_t ty = 0; ty < g.rows(); ++ty) eachWindow(source, g, o, f, false, ty, visit);
  out.splitHeight = options.splitHeight ? *options.splitHeight : defaultSplitHeight(areas);
  out.minDistance = options.minDistance.value_or(0);
}

// The last pass: the objects, a row of tiles at a time, and their labels.
class Labeller {
 public:
  // With `countSpecks`, the specks the windows drop are counted by the tiles that
  // own them; without, they are counted already.
  Labeller(const Grid& g, const Options& options, Objects& out, const LabelSink& sink,
           bool countSpecks)
      : g_(g), options_(options), out_(out), sink_(sink), countSpecks_(countSpecks) {}

  void row(const TileSource& source, const Forced& f, std::size_t ty) {
    strip_.assign(g_.width * g_.core(0, ty).height, 0);
    keys_.assign(1, 0);
    owned_.clear();
    Options o = options_;
    o.minArea = out_.minArea;
    o.splitHeight = options_.split ? std::optional<double>(out_.splitHeight) : std::nullopt;
    o.dropBorder = false;
    eachWindow(source, g_, o, f, source.withGray, ty,
               [&](const Objects& found, const std::vector<Start>& s, const Pixels& p, const Window& core) {
                 take(found, s, p, core);
               });
    finishRow(ty);
  }

 private:
  void take(const Objects& found, const std::vector<Start>& starts, const Pixels& p, const Window& core);
  void finishRow(std::size_t ty);

  const Grid& g_;
  const Options& options_;
  Objects& out_;
  const LabelSink& sink_;
  bool countSpecks_;
  std::vector<std::uint32_t> strip_;  // per pixel of the row of tiles: an index into keys_
  std::vector<std::uint64_t> keys_;   // the start of each object seen in the row
  std::vector<std::pair<std::uint64_t, Object>> owned_;
  std::unordered_map<std::uint64_t, std::uint32_t> idOf_, before_;
};

void Labeller::take(const Objects& found, const std::vector<Start>& starts, const Pixels& p, const Window& core) {
  const Window& at = p.at;
  std::vector<std::uint64_t> sumX(found.objects.size() + 1, 0), sumY(found.objects.size() + 1, 0);
  for (std::size_t y = 0; y < at.height; ++y) {
    for (std::size_t x = 0; x < at.width; ++x) {
      const std::uint32_t id = found.labels[y * at.width + x];
      sumX[id] += at.x + x;
      sumY[id] += at.y + y;
    }
  }
  std::vector<std::uint32_t> slot(found.objects.size() + 1, 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Object o = found.objects[i];
    slot[o.id] = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(keyOf(starts[i].x, starts[i].y));
    if (!starts[i].owned) continue;
    checkInside(o, at, g_, true);
    o.centroidX = static_cast<double>(sumX[o.id]) / static_cast<double>(o.area);
    o.centroidY = static_cast<double>(sumY[o.id]) / static_cast<double>(o.area);
    o.bboxX += static_cast<std::int32_t>(at.x);
    o.bboxY += static_cast<std::int32_t>(at.y);
    o.border = o.bboxX == 0 || o.bboxY == 0 || static_cast<std::size_t>(o.bboxX + o.bboxWidth) == g_.width ||
               static_cast<std::size_t>(o.bboxY + o.bboxHeight) == g_.height;
    owned_.emplace_back(keys_.back(), o);
  }
  if (countSpecks_) out_.droppedSpecks += found.droppedSpecks;
  const std::size_t top = g_.core(0, core.y / g_.tile).y;
  for (std::size_t y = core.y; y < core.y + core.height; ++y) {
    const std::uint32_t* from = found.labels.data() + (y - at.y) * at.width + (core.x - at.x);
    std::uint32_t* to = strip_.data() + (y - top) * g_.width + core.x;
    for (std::size_t x = 0; x < core.width; ++x) to[x] = slot[from[x]];
  }
}

void Labeller::finishRow(std::size_t ty) {
  std::sort(owned_.begin(), owned_.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  before_ = std::move(idOf_);
  idOf_.clear();
  for (auto& [key, o] : owned_) {
    std::uint32_t id = 0;
    if (o.area < out_.minArea) {
      ++out_.droppedSmall;
    } else if (options_.dropBorder && o.border) {
      ++out_.droppedBorder;
    } else {
      id = static_cast<std::uint32_t>(out_.objects.size() + 1);
      o.id = id;
      out_.objects.push_back(o);
    }
    idOf_[key] = id;
  }
  // Objects of a frame only (whose owner may be a tile of the next row) hold no pixel
  // of the row.
  std::vector<std::uint8_t> used(keys_.size(), 0);
  for (const std::uint32_t v : strip_) used[v] = 1;
  std::vector<std::uint32_t> idOfSlot(keys_.size(), 0);
  for (std::size_t s = 1; s < keys_.size(); ++s) {
    if (used[s] == 0) continue;
    const auto here = idOf_.find(keys_[s]);
    const auto above = before_.find(keys_[s]);
    if (here == idOf_.end() && above == before_.end()) {
      throw std::runtime_error("objects: the tiles disagree on the object starting at (" +
                               std::to_string(keys_[s] & 0xffffffffu) + ", " + std::to_string(keys_[s] >> 32) + ")");
    }
    idOfSlot[s] = here != idOf_.end() ? here->second : above->second;
  }
  for (std::uint32_t& v : strip_) v = idOfSlot[v];
  sink_(g_.core(0, ty).y, g_.core(0, ty).height, strip_.data());
}

void emptyLabels(const Grid& g, const LabelSink& sink) {
  std::vector<std::uint32_t> zeros;
  for (std::size_t ty = 0; ty < g.rows(); ++ty) {
    zeros.assign(g.width * g.core(0, ty).height, 0);
    sink(g.core(0, ty).y, g.core(0, ty).height, zeros.data());
  }
}

}  // namespace

Objects findObjectsTiled(const TileSource& source, const Options& options, const TileLayout& layout,
                         const LabelSink& sink) {
  checkOptions(options);
  if (layout.tile < 16 || layout.overlap < 4 || layout.overlap > layout.tile) {
    throw std::invalid_argument("objects: tiles of " + std::to_string(layout.tile) + " pixels with an overlap of " +
                                std::to_string(layout.overlap) +
                                "; the tile must be at least 16 and the overlap 4 to the tile");
  }
  const Grid g{source.width, source.height, layout.tile, layout.overlap};
  Objects out;
  out.width = source.width;
  out.height = source.height;
  out.hasGray = source.withGray;
  out.pixelSize = options.pixelSize;
  out.minArea = options.minArea.value_or(kDefaultMinArea);
  if (source.width == 0 || source.height == 0) {
    detail::countClasses(out);
    return out;
  }
  const LevelStats st = levelStats(source, g);
  Choice choice = wholeChoice(st, options);
  out.choice = choice.name;
  out.background = choice.background;
  if (choice.levels.size() > kMaxObjectClasses) {
    throw std::invalid_argument("objects: " + std::to_string(choice.levels.size()) + " classes chosen, at most " +
                                std::to_string(kMaxObjectClasses));
  }
  // Under auto the whole map's regions decide the classes left and the speck classes;
  // a region of the classes the background takes is never labelled in a window.
  const bool decided =
      !choice.levels.empty() && options.levels.empty() && options.side == Side::Auto;
  if (decided) choice = autoDecision(source, g, st.counts, choice, options, out);
  if (choice.levels.empty()) {
    out.levels = choice.levels;
    // Classes the background took all of were labelled, and the split's figures
    // come from their no regions, as on the whole map.
    if (decided && options.split) {
      out.splitHeight = options.splitHeight ? *options.splitHeight : defaultSplitHeight({});
      out.minDistance = options.minDistance.value_or(0);
    }
    detail::countClasses(out);
    emptyLabels(g, sink);
    return out;
  }
  if (!decided) regionStats(source, g, options, choice, st.counts, out);
  Forced f;
  f.choice = choice;
  f.speckLevels = out.speckLevels;
  if (options.split) regionsToSplit(source, g, options, f, out);
  f.keepSmall = true;
  Labeller labeller(g, options, out, sink, !decided);
  for (std::size_t ty = 0; ty < g.rows(); ++ty) labeller.row(source, f, ty);
  detail::countClasses(out);
  return out;
}

}  // namespace histseg::objects
