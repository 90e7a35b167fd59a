// Reading a class map view: which levels it holds, which of them make objects, and
// the one-byte class index of every pixel that the labelling works on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "objects/objects.hpp"

namespace histseg::objects::detail {

// Every level > 0 the map holds and its pixel count, levels ascending.
using LevelCounts = std::vector<std::pair<std::int32_t, std::int64_t>>;

// Throws std::invalid_argument unless the view can be read as it says (see
// findObjects): data for a non-empty map, rows at least as long as a row of samples,
// aligned samples, at most 2^31 - 1 pixels.
void checkView(const ClassMapView& view);

// The levels of a checked view. Throws std::invalid_argument at the first negative
// sample, naming its place.
LevelCounts countLevels(const ClassMapView& view);

// The levels that may make objects, ascending, and how they were chosen.
struct Choice {
  std::vector<std::int32_t> levels;
  std::string name;              // "listed", "darker" or "brighter"
  std::int32_t background = 0;   // the level with the most pixels; 0 for an empty map
};

// options.levels (each must be in `counts`), or the levels on options.side of the
// background: below it (Darker; also for Auto, which the caller resolves first with
// interiorSide) or above it. Throws std::invalid_argument for a listed level no pixel
// holds.
Choice chooseLevels(const LevelCounts& counts, const Options& options);

// The levels on the other side of the background from `choice`, a side's.
Choice otherSide(const LevelCounts& counts, const Choice& choice);

// Gives the background every level of `choice` (into `backgroundLevels`, kept
// ascending) and makes `choice` the other side's levels; false, with nothing
// changed, when that side has none or more than kMaxObjectClasses.
bool turnSide(const LevelCounts& counts, Choice& choice, std::vector<std::int32_t>& backgroundLevels);

// Whether every class of a side (flags by class index, from 1) is a speck class.
bool onlySpecks(const std::vector<std::uint8_t>& speck);

// The side whose pixels are more often interior (the pixel and its eight neighbours
// all on that side): `index` (width * height, rows packed) holds class indices,
// `sideOf` maps each to 0 (none), 1 (darker) or 2 (brighter). Darker when tied.
// Cells are mostly interior pixels; the specks a noisy background scatters on
// either side hardly any.
Side interiorSide(const std::uint8_t* index, std::size_t width, std::size_t height,
                  const std::vector<std::uint8_t>& sideOf);

// Writes the class index of every pixel into `index` (width * height bytes, rows
// packed): k for the k-th chosen level (1-based), 0 for every other level.
// At most kMaxObjectClasses levels.
void writeClassIndex(const ClassMapView& view, const std::vector<std::int32_t>& chosen, std::uint8_t* index);

}  // namespace histseg::objects::detail
