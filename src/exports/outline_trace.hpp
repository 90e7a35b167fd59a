// The outlines of the objects of a label image, traced along the edges of their
// pixels: every vertex is a corner of pixels, so a polygon through them covers
// exactly the object's pixels, and a hole-free object's polygon has its pixel count
// as its area.
//
// Coordinates are those of the full image with (0, 0) the top-left corner of the
// top-left pixel, x to the right and y down; pixel (x, y) spans [x, x + 1] x
// [y, y + 1]. An object is 8-connected: pixels touching at a corner only are one
// object, and its outline passes through that corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace histseg::exports {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The corners of one closed outline, in order, the first not repeated at the end.
using Ring = std::vector<Point>;

// A label image in memory: `width` * `height` labels, rows packed; 0 is no object.
struct LabelImage {
  const std::uint32_t* labels = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
};

// The smallest box of pixels holding one label, inclusive; empty while right < left.
struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = -1;
  std::int32_t bottom = -1;
};

// The boxes of labels 1..count, in one pass over the image (index 0 unused). Labels
// above `count` are ignored; with `largest`, it receives the largest label seen.
std::vector<Box> boxesOf(const LabelImage& image, std::uint32_t count,
                         std::uint32_t* largest = nullptr);

// Twice the signed area of `ring` by the shoelace formula, in these coordinates:
// positive for an outer outline (the object on its left as the numbers are plotted,
// x right and y up: counterclockwise), negative for a hole's.
std::int64_t twiceArea(const Ring& ring);

struct TracedRing {
  Ring corners;
  // The outline passes a corner where two of its pixels touch diagonally: it may
  // touch itself there.
  bool pinched = false;
};

// Traces label after label, reusing its work memory. Not for several threads at once.
class Tracer {
 public:
  // Every outline of label `id` inside `box` (its box in `image`): the outer
  // outline of each 8-connected part and the outline of each hole, in the raster
  // order of their first edges. Outer outlines run counterclockwise (twiceArea > 0)
  // starting at the top-left corner of the part's first pixel, holes clockwise.
  std::vector<TracedRing> rings(const LabelImage& image, std::uint32_t id, const Box& box);

 private:
  std::vector<std::uint8_t> visited_;  // horizontal edges of the box already traced
};

// One polygon: the outer ring, then its holes; every ring simple (touching no other
// ring or itself but at single corners).
using Polygon = std::vector<Ring>;

// The polygons of one object's traced rings: rings that touch themselves are cut at
// those corners into simple rings, each hole goes to the innermost outer ring around
// it. A connected object without pinches gives one polygon.
std::vector<Polygon> polygonsOf(std::vector<TracedRing> rings);

}  // namespace histseg::exports
