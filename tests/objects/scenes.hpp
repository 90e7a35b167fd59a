// Class maps drawn for the tests: discs, rings, rectangles and single pixels on a
// background level, with the figures a reader can work out by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/objects.hpp"

namespace histseg::objects::testing {

// Lattice points with x^2 + y^2 <= r^2: the area of a drawn disc of radius r.
// 1 5 13 29 49 81 ... for r = 0 1 2 3 4 5 (the Gauss circle problem's counts).
inline constexpr std::int64_t kDiscArea3 = 29;
inline constexpr std::int64_t kDiscArea5 = 81;
inline constexpr std::int64_t kDiscArea10 = 317;
inline constexpr std::int64_t kDiscArea18 = 1009;
inline constexpr std::int64_t kDiscArea20 = 1257;

struct Scene {
  std::size_t width;
  std::size_t height;
  std::vector<std::int32_t> map;

  Scene(std::size_t w, std::size_t h, std::int32_t background = 0)
      : width(w), height(h), map(w * h, background) {}

  std::int32_t& at(long x, long y) {
    return map[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  }
  std::int32_t at(long x, long y) const {
    return map[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  }
  bool inside(long x, long y) const {
    return x >= 0 && y >= 0 && x < static_cast<long>(width) && y < static_cast<long>(height);
  }

  // Pixels with rInner^2 < (x - cx)^2 + (y - cy)^2 <= rOuter^2 (rInner < 0: a disc),
  // clipped to the map.
  Scene& ring(long cx, long cy, long rInner, long rOuter, std::int32_t level) {
    for (long y = cy - rOuter; y <= cy + rOuter; ++y) {
      for (long x = cx - rOuter; x <= cx + rOuter; ++x) {
        const long d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (inside(x, y) && d2 <= rOuter * rOuter && (rInner < 0 || d2 > rInner * rInner)) at(x, y) = level;
      }
    }
    return *this;
  }
  Scene& disc(long cx, long cy, long r, std::int32_t level) { return ring(cx, cy, -1, r, level); }
  Scene& rect(long x0, long y0, long w, long h, std::int32_t level) {
    for (long y = y0; y < y0 + h; ++y) {
      for (long x = x0; x < x0 + w; ++x) {
        if (inside(x, y)) at(x, y) = level;
      }
    }
    return *this;
  }
  Scene& pixel(long x, long y, std::int32_t level) { return rect(x, y, 1, 1, level); }

  std::int64_t count(std::int32_t level) const {
    std::int64_t n = 0;
    for (const std::int32_t v : map) n += v == level ? 1 : 0;
    return n;
  }

  // The pixels of other levels that `level` encloses: no four-connected path of
  // pixels not of `level` joins them to the map's edge.
  std::int64_t enclosedBy(std::int32_t level) const {
    std::vector<std::uint8_t> reached(map.size(), 0);
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < map.size(); ++i) {
      const std::size_t x = i % width, y = i / width;
      if ((x == 0 || y == 0 || x + 1 == width || y + 1 == height) && map[i] != level) {
        reached[i] = 1;
        todo.push_back(i);
      }
    }
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      const std::size_t x = i % width, y = i / width;
      const std::size_t next[4] = {x > 0 ? i - 1 : i, x + 1 < width ? i + 1 : i, y > 0 ? i - width : i,
                                   y + 1 < height ? i + width : i};
      for (const std::size_t j : next) {
        if (reached[j] == 0 && map[j] != level) reached[j] = 1, todo.push_back(j);
      }
    }
    std::int64_t n = 0;
    for (std::size_t i = 0; i < map.size(); ++i) n += map[i] != level && reached[i] == 0 ? 1 : 0;
    return n;
  }

  ClassMapView view() const { return classMapView(map.data(), width, height); }
};

inline std::uint32_t labelAt(const Objects& found, long x, long y) {
  return found.labels[static_cast<std::size_t>(y) * found.width + static_cast<std::size_t>(x)];
}

inline std::int64_t pixelsOf(const Objects& found, std::uint32_t id) {
  std::int64_t n = 0;
  for (const std::uint32_t v : found.labels) n += v == id ? 1 : 0;
  return n;
}

// Coins on an unevenly lit background (25): its brighter part is a band of 50 along
// the top and a rim of 75 inside it, running into the first row of coins (100,
// r = 12, five rows of three).
inline Scene shadedCoins() {
  Scene s(240, 170, 25);
  s.rect(0, 0, 240, 36, 50).rect(0, 0, 240, 20, 75);
  for (long row = 0; row < 3; ++row) {
    for (long col = 0; col < 5; ++col) s.disc(24 + 48 * col, 30 + 52 * row, 12, 100);
  }
  return s;
}

// Pure noise over four classes on a fixed pseudo-random pattern: a pixel is 25 below
// p25 of 256, 50 below p50, 75 (the background) below p75, 100 above.
inline Scene noiseField(std::uint32_t p25, std::uint32_t p50, std::uint32_t p75) {
  Scene s(256, 192, 75);
  std::uint32_t state = 777;
  for (std::int32_t& v : s.map) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t r = state >> 24;
    v = r < p25 ? 25 : r < p50 ? 50 : r < p75 ? 75 : 100;
  }
  return s;
}

// Tissue (75) with a bright lumen (100) across it from edge to edge, wide enough
// that its pixels are more often interior than the small dark nuclei's (25, r = 5,
// four rows of six).
inline Scene lumenAcrossTissue() {
  Scene s(240, 200, 75);
  s.rect(0, 80, 240, 60, 100);
  for (long row = 0; row < 4; ++row) {
    const long y = row < 2 ? 20 + 30 * row : 155 + 30 * row - 60;
    for (long col = 0; col < 6; ++col) s.disc(20 + 40 * col, y, 5, 25);
  }
  return s;
}

// The lumen across tissue as a noisy slide's glass draws it: one pixel of the band
// in eight is of a brighter class (125), scattered, so that class is no more than
// specks once the band's own class has joined the tissue.
inline Scene noisyGlassAcrossTissue() {
  Scene s = lumenAcrossTissue();
  std::uint32_t state = 4242;
  for (long y = 80; y < 140; ++y) {
    for (long x = 0; x < 240; ++x) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 29) == 0) s.map[static_cast<std::size_t>(y * 240 + x)] = 125;
    }
  }
  return s;
}

}  // namespace histseg::objects::testing
