// Levelling of the image by the interval limits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg {

// Gives every pixel of `matr` with a gray value g in 1..255 the class level
// 25 * (1 + number of closing levels below g); the closing levels are the levels
// 1..255 whose cell in `Prags` is nonzero, and 255 always. Pixels outside 1..255 are
// not written, so they keep what `matr_out` held. Prints nothing.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out);

// The level of every gray 0..255 under the closing levels of `Prags`, as nivelare
// gives it: 0 for gray 0, then 25, 50, ... stepping up just after each closing level.
std::array<std::int32_t, kLevels> classLevels(const Marks& Prags);

// The classes of the levelling: gray range, level and the pixels of `H` (the raw
// histogram of the image) that fall in each, in ascending gray order.
std::vector<LevelClass> levelClasses(const Marks& Prags, const Histogram& H);

}  // namespace histseg
