// The fixed-size arrays that travel between the stages. The driver owns one of each
// for the whole run; stages receive them by reference and never allocate.
#pragma once

#include <array>
#include <cstdint>

#include "histseg/constants.hpp"

namespace histseg {

using ImageRow = std::array<std::int32_t, kImageCols>;
using Image = std::array<ImageRow, kImageRows>;          // row-major gray values
using Histogram = std::array<std::int32_t, kLevels>;     // count per gray level
using Marks = std::array<std::int32_t, kLevels>;         // kNoMark / kFlatMark / kGaussMark
using ErrorTable = std::array<float, kFitTableSize>;     // squared error of each fit
using WidthTable = std::array<std::int32_t, kFitTableSize>;  // width b of each fit

}  // namespace histseg
