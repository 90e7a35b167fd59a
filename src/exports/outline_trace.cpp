#include "exports/outline_trace.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace histseg::exports {
namespace {

// Directions of a step along an edge, turning right (clockwise as drawn, y down)
// from one to the next.
enum Direction : int { kEast = 0, kSouth = 1, kWest = 2, kNorth = 3 };
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};
// The pixels ahead of a vertex on the left and on the right of a step leaving it, as
// offsets from the vertex (a vertex's pixel (x, y) lies to its lower right).
constexpr int kLeftX[4] = {0, 0, -1, -1};
constexpr int kLeftY[4] = {-1, 0, 0, -1};
constexpr int kRightX[4] = {0, -1, -1, 0};
constexpr int kRightY[4] = {0, 0, -1, -1};

// The pixels of one label inside its box, with the box's edges as outside.
class Region {
 public:
  Region(const LabelImage& image, std::uint32_t id, const Box& box)
      : image_(image), id_(id), box_(box) {}
  bool inside(std::int32_t x, std::int32_t y) const {
    if (x < box_.left || x > box_.right || y < box_.top || y > box_.bottom) return false;
    return image_.labels[static_cast<std::size_t>(y) * image_.width + static_cast<std::size_t>(x)] ==
           id_;
  }

 private:
  const LabelImage& image_;
  std::uint32_t id_;
  Box box_;
};

// The first x from `x` to `right` where the pixel below a row of edges and the one
// above it differ in being `id` (a row outside the box is null), or right + 1: the
// scan for outlines skips the rest, with everything it reads in registers.
std::int32_t nextCrossing(const std::uint32_t* here, const std::uint32_t* above, std::uint32_t id,
                          std::int32_t x, std::int32_t right) {
  if (here == nullptr) {
    while (x <= right && above[x] != id) ++x;
  } else if (above == nullptr) {
    while (x <= right && here[x] != id) ++x;
  } else {
    while (x <= right && (here[x] == id) == (above[x] == id)) ++x;
  }
  return x;
}

// The pixel on the object's side (the right, as traced) of the step from `a` to `b`.
Point pixelRightOf(Point a, Point b) {
  const int d = b.x > a.x ? kEast : b.y > a.y ? kSouth : b.x < a.x ? kWest : kNorth;
  return {a.x + kRightX[d], a.y + kRightY[d]};
}

// Whether the centre of pixel `p` lies inside `ring` (by the crossings of a ray to
// the right; a pixel's centre is never on an edge).
bool holdsPixel(const Ring& ring, Point p) {
  const double cx = p.x + 0.5;
  const double cy = p.y + 0.5;
  bool in = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point a = ring[i];
    const Point b = ring[(i + 1) % ring.size()];
    if (a.x != b.x || a.x < cx) continue;
    if ((a.y < cy) != (b.y < cy)) in = !in;
  }
  return in;
}

// `ring` cut at every corner it passes twice into rings that pass each corner once.
void cutAtPinches(const Ring& ring, std::vector<Ring>& out) {
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> at;
  Ring path;
  std::vector<Ring> loops;
  for (const Point p : ring) {
    const auto found = at.find({p.x, p.y});
    if (found == at.end()) {
      at.emplace(std::pair{p.x, p.y}, path.size());
      path.push_back(p);
      continue;
    }
    const std::size_t k = found->second;
    Ring loop(path.begin() + static_cast<std::ptrdiff_t>(k), path.end());
    for (std::size_t i = k + 1; i < path.size(); ++i) at.erase({path[i].x, path[i].y});
    path.resize(k + 1);
    loops.push_back(std::move(loop));
  }
  // The part holding the ring's first corner first, the parts cut off after it.
  out.push_back(std::move(path));
  for (Ring& loop : loops) {
    // Starting at its top-left corner, as a traced outer ring starts.
    const auto first = std::min_element(loop.begin(), loop.end(), [](Point a, Point b) {
      return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    std::rotate(loop.begin(), first, loop.end());
    out.push_back(std::move(loop));
  }
}

}  // namespace

std::vector<Box> boxesOf(const LabelImage& image, std::uint32_t count, std::uint32_t* largest) {
  std::vector<Box> boxes(static_cast<std::size_t>(count) + 1);
  std::uint32_t most = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint32_t* row = image.labels + y * image.width;
    std::size_t x = 0;
    while (x < image.width) {
      const std::uint32_t label = row[x];
      std::size_t end = x + 1;
      while (end < image.width && row[end] == label) ++end;
      most = std::max(most, label);
      if (label != 0 && label <= count) {
        Box& b = boxes[label];
        const auto row32 = static_cast<std::int32_t>(y);
        const auto left = static_cast<std::int32_t>(x);
        const auto right = static_cast<std::int32_t>(end - 1);
        if (b.right < b.left) b = {left, row32, right, row32};
        b.left = std::min(b.left, left);
        b.right = std::max(b.right, right);
        b.bottom = row32;
      }
      x = end;
    }
  }
  if (largest != nullptr) *largest = most;
  return boxes;
}

std::int64_t twiceArea(const Ring& ring) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point a = ring[i];
    const Point b = ring[(i + 1) % ring.size()];
    sum += static_cast<std::int64_t>(a.x) * b.y - static_cast<std::int64_t>(b.x) * a.y;
  }
  return sum;
}

std::vector<TracedRing> Tracer::rings(const LabelImage& image, std::uint32_t id, const Box& box) {
  std::vector<TracedRing> out;
  if (box.right < box.left) return out;
  const Region region(image, id, box);
  const auto width = static_cast<std::size_t>(box.right - box.left + 1);
  const auto rows = static_cast<std::size_t>(box.bottom - box.top + 2);
  visited_.assign(width * rows, 0);
  // The horizontal edge from (x, y) to (x + 1, y).
  const auto edge = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
    return visited_[static_cast<std::size_t>(y - box.top) * width + static_cast<std::size_t>(x - box.left)];
  };
  const auto rowOf = [&](std::int32_t y) -> const std::uint32_t* {
    if (y < box.top || y > box.bottom) return nullptr;
    return image.labels + static_cast<std::size_t>(y) * image.width;
  };
  for (std::int32_t y = box.top; y <= box.bottom + 1; ++y) {
    const std::uint32_t* here = rowOf(y);
    const std::uint32_t* above = rowOf(y - 1);
    for (std::int32_t x = box.left; x <= box.right; ++x) {
      x = nextCrossing(here, above, id, x, box.right);
      if (x > box.right) break;
      if (edge(x, y) != 0) continue;
      const bool below = here != nullptr && here[x] == id;
      // Every outline holds a horizontal edge: its first one in raster order starts it.
      const Point start = below ? Point{x, y} : Point{x + 1, y};
      const int first = below ? kEast : kWest;
      TracedRing ring;
      Point at = start;
      int d = first;
      do {
        if (d == kEast) edge(at.x, at.y) = 1;
        if (d == kWest) edge(at.x - 1, at.y) = 1;
        at = {at.x + kDx[d], at.y + kDy[d]};
        const bool left = region.inside(at.x + kLeftX[d], at.y + kLeftY[d]);
        const bool right = region.inside(at.x + kRightX[d], at.y + kRightY[d]);
        // Turning towards a pixel ahead on the left joins pixels that touch only at
        // this corner into one outline: the objects are 8-connected.
        const int next = left ? (d + 3) % 4 : right ? d : (d + 1) % 4;
        if (left && !right) ring.pinched = true;
        if (next != d) ring.corners.push_back(at);
        d = next;
      } while (!(at == start && d == first));
      if (!ring.corners.empty() && ring.corners.back() == start) {
        std::rotate(ring.corners.begin(), ring.corners.end() - 1, ring.corners.end());
      }
      out.push_back(std::move(ring));
    }
  }
  return out;
}

std::vector<Polygon> polygonsOf(std::vector<TracedRing> rings) {
  std::vector<Ring> simple;
  for (TracedRing& r : rings) {
    if (r.pinched) {
      cutAtPinches(r.corners, simple);
    } else {
      simple.push_back(std::move(r.corners));
    }
  }
  std::vector<std::int64_t> signedAreas;
  for (const Ring& r : simple) signedAreas.push_back(twiceArea(r));
  std::vector<Polygon> polygons;
  std::vector<std::int64_t> areas;
  for (std::size_t i = 0; i < simple.size(); ++i) {
    if (signedAreas[i] <= 0) continue;
    polygons.push_back({std::move(simple[i])});
    areas.push_back(signedAreas[i]);
  }
  for (std::size_t k = 0; k < simple.size(); ++k) {
    Ring& r = simple[k];
    if (signedAreas[k] >= 0 || r.size() < 2 || polygons.empty()) continue;
    std::size_t owner = 0;
    if (polygons.size() > 1) {
      // The innermost outer ring around the object's pixel beside the hole.
      const Point probe = pixelRightOf(r[0], r[1]);
      std::int64_t smallest = -1;
      for (std::size_t i = 0; i < polygons.size(); ++i) {
        if ((smallest < 0 || areas[i] < smallest) && holdsPixel(polygons[i][0], probe)) {
          owner = i;
          smallest = areas[i];
        }
      }
    }
    polygons[owner].push_back(std::move(r));
  }
  return polygons;
}

}  // namespace histseg::exports
