// Reading a class map view: which levels it holds, which of them make objects, and
// the one-byte class index of every pixel that the labelling works on.
#pragma once

#include <cstdint>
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

// The levels that make objects, ascending: options.levels (each must be in
// `counts`), or every level but the one with the most pixels. Throws
// std::invalid_argument for a listed level no pixel holds.
std::vector<std::int32_t> chooseLevels(const LevelCounts& counts, const Options& options);

// Writes the class index of every pixel into `index` (width * height bytes, rows
// packed): k for the k-th chosen level (1-based), 0 for every other level.
// At most kMaxObjectClasses levels.
void writeClassIndex(const ClassMapView& view, const std::vector<std::int32_t>& chosen, std::uint8_t* index);

}  // namespace histseg::objects::detail
