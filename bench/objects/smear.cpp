/*
 * Places non-colliding round cells by seeded rejection sampling, then paints them into square
 * row-major images. The cell list is built once and handed to either painter, so a gray image and
 * a class map drawn from the same list show the same scene. Both painters share one rasteriser
 * that clips each cell to the image, and where a touching pair overlaps, the later cell overwrites
 * the earlier one.
 */
#include "smear.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace histseg::bench {
namespace {

// Calls f(x, y, inNucleus) for every pixel of the cell inside the image.
template <typename F>
void forCell(std::size_t side, const Cell& c, F&& f) {
  // Signed bounds let a cell reaching past the left or top edge clamp to 0 instead of wrapping.
  const auto last = static_cast<long>(side) - 1;
  const long y0 = std::max(0L, static_cast<long>(std::floor(c.y - c.r)));
  const long y1 = std::min(last, static_cast<long>(std::ceil(c.y + c.r)));
  const long x0 = std::max(0L, static_cast<long>(std::floor(c.x - c.r)));
  const long x1 = std::min(last, static_cast<long>(std::ceil(c.x + c.r)));
  // The nucleus centre lies about 0.36 r from the cell centre, so with radius 0.5 r it reaches
  // 0.86 r and stays inside the cell.
  const double nx = c.x + 0.3 * c.r;
  const double ny = c.y - 0.2 * c.r;
  const double nr = 0.5 * c.r;
  for (long y = y0; y <= y1; ++y) {
    for (long x = x0; x <= x1; ++x) {
      const double dx = static_cast<double>(x) - c.x;
      const double dy = static_cast<double>(y) - c.y;
      if (dx * dx + dy * dy > c.r * c.r) continue;
      const double ex = static_cast<double>(x) - nx;
      const double ey = static_cast<double>(y) - ny;
      f(static_cast<std::size_t>(x), static_cast<std::size_t>(y), c.nucleus && ex * ex + ey * ey <= nr * nr);
    }
  }
}

}  // namespace

std::vector<Cell> smearCells(std::size_t side, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const double scale = std::min(1.0, static_cast<double>(side) / 1024.0);
  std::uniform_real_distribution<double> radius(14 * scale, 24 * scale);
  std::uniform_real_distribution<double> place(30 * scale, static_cast<double>(side) - 30 * scale);
  std::uniform_real_distribution<double> angle(0, 2 * 3.14159265358979);
  std::uniform_int_distribution<int> quarter(0, 3);
  std::vector<Cell> cells;
  // Cells are looked up by a grid of 64-pixel cells for the distance checks.
  const std::size_t grid = side / 64 + 1;
  // Each bucket holds indexes into cells. Two radii of at most 24 plus the gap of 4 make 52, less
  // than 64, so the 3 x 3 buckets around a cell hold every possible collision.
  std::vector<std::vector<std::size_t>> near(grid * grid);
  const auto fits = [&](const Cell& c, std::size_t partner) {
    // This must come first: a paired cell can land outside the image, and add turns the position
    // into a bucket index unchecked.
    if (c.x < c.r || c.y < c.r || c.x + c.r >= static_cast<double>(side) ||
        c.y + c.r >= static_cast<double>(side)) {
      return false;
    }
    const auto gx = static_cast<long>(c.x / 64);
    const auto gy = static_cast<long>(c.y / 64);
    for (long y = gy - 1; y <= gy + 1; ++y) {
      for (long x = gx - 1; x <= gx + 1; ++x) {
        if (x < 0 || y < 0 || x >= static_cast<long>(grid) || y >= static_cast<long>(grid)) continue;
        for (const std::size_t k : near[static_cast<std::size_t>(y) * grid + static_cast<std::size_t>(x)]) {
          if (k == partner) continue;
          if (std::hypot(cells[k].x - c.x, cells[k].y - c.y) < cells[k].r + c.r + 4) return false;
        }
      }
    }
    return true;
  };
  const auto add = [&](const Cell& c) {
    // The index is taken before the push, while cells.size() is still the new cell's position.
    near[static_cast<std::size_t>(c.y / 64) * grid + static_cast<std::size_t>(c.x / 64)].push_back(
        cells.size());
    cells.push_back(c);
  };
  // The cap on tries ends the loop on a crowded image, so fewer than count cells may come back.
  for (std::size_t tries = 0; cells.size() < count && tries < 200 * count; ++tries) {
    Cell c{place(rng), place(rng), radius(rng), quarter(rng) == 0};
    const bool pair = cells.size() % 5 == 4 && !cells.empty();
    if (pair) {
      const Cell& last = cells.back();
      const double a = angle(rng);
      // Radii 20 and 20 give centres 36 apart, an overlap of 4 pixels.
      const double d = 0.9 * (last.r + c.r);
      c.x = last.x + d * std::cos(a);
      c.y = last.y + d * std::sin(a);
    }
    // Passing cells.size() as partner matches no index, so an unpaired cell is checked against all
    // its neighbours.
    if (fits(c, pair ? cells.size() - 1 : cells.size())) add(c);
  }
  return cells;
}

std::vector<std::uint8_t> smearGray(std::size_t side, const std::vector<Cell>& cells, unsigned seed) {
  std::vector<double> value(side * side, 205.0);
  for (const Cell& c : cells) {
    forCell(side, c, [&](std::size_t x, std::size_t y, bool nucleus) {
      value[y * side + x] = nucleus ? 80.0 : 150.0;
    });
  }
  std::mt19937 rng(seed + 1);
  std::normal_distribution<double> noise(0.0, 7.0);
  std::vector<std::uint8_t> gray(side * side);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    // Clamping precedes the narrowing, since 260 would otherwise wrap to 4.
    gray[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value[i] + noise(rng)), 0L, 255L));
  }
  return gray;
}

std::vector<std::uint8_t> smearClassMap(std::size_t side, const std::vector<Cell>& cells) {
  std::vector<std::uint8_t> map(side * side, 25);
  for (const Cell& c : cells) {
    forCell(side, c,
            [&](std::size_t x, std::size_t y, bool nucleus) { map[y * side + x] = nucleus ? 75 : 50; });
  }
  return map;
}

}  // namespace histseg::bench
