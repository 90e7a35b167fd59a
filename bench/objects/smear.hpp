// A synthetic stained smear for the objects benchmarks: round cells of random
// radii on a light background, some in touching pairs, a quarter of them with a dark
// nucleus, and Gaussian noise, as a gray image; and the same kind of scene drawn
// straight as a class map for images too large to analyse first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace histseg::bench {

struct Cell {
  double x, y, r;
  bool nucleus;
};

// Cells for a side x side image: about `count` of them, radii 14..24 (scaled by
// side / 1024 up to 1), every fifth placed touching the previous one (centres 0.9 of
// the sum of the radii apart), the others apart from every cell. The same for the
// same seed.
std::vector<Cell> smearCells(std::size_t side, std::size_t count, unsigned seed);

// The gray image of the cells: background 205, cell 150, nucleus 80 (radius half the
// cell's), noise of standard deviation 7, clamped to 0..255; rows packed.
std::vector<std::uint8_t> smearGray(std::size_t side, const std::vector<Cell>& cells, unsigned seed);

// The cells drawn as levels: background 25, cell 50, nucleus 75; rows packed.
std::vector<std::uint8_t> smearClassMap(std::size_t side, const std::vector<Cell>& cells);

}  // namespace histseg::bench
