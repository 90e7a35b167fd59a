// The pictures the tools write besides the levelled image: the thumbnails of an
// output directory's page (an input in gray, its class map in colour), the labels
// of the objects, and the levelled grid of a text input. Free of libvips.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "histseg/types.hpp"
#include "imageio/image_types.hpp"

namespace histseg::imageio {

// The thumbnail of an image file in gray: the whole image (every pixel of the file,
// not only a crop square) shrunk to fit `maxSide`, never enlarged, as a PNG file.
// The shrink is a box filter by a whole factor: a fractional one would go through
// libvips' reduce, whose run-time compiled vector code is freed and run from several
// threads at once unsafely. Throws ImageError ("the image cannot be decoded", or as
// openImage does).
std::string grayThumbnailPng(const std::string& path, std::uint64_t maxPixels, int maxSide);

// The same of a 170 x 170 grid (a text input), its values clamped to 0..255.
std::string gridThumbnailPng(const Image& grid, int maxSide);

// The colour of a level, red, green, blue.
using LevelColour = std::function<std::array<std::uint8_t, 3>(std::int32_t level)>;

// A class map: the levelled file at `levelled` (levelled.png, 8- or 16-bit gray, or
// levelled.tif, whose pyramid's smallest level that fills `maxSide` is read) picked
// by nearest neighbour to fit `maxSide` (no blend of two classes' levels, which
// would be a third class), every level in its colour, as a PNG file. Throws
// ImageError ("levelled.png is not a gray image", "... is larger than --max-pixels",
// "... cannot be decoded", with the file's own name).
std::string classThumbnailPng(const std::string& levelled, std::uint64_t maxPixels,
                              int maxSide, const LevelColour& colour);

// Writes `labels` (width x height, C order) as a 32-bit one-band TIFF file at
// `path`, deflate-compressed at its fastest level. False when it cannot be written.
bool writeLabelsTiff(const std::string& path, const std::uint32_t* labels, int width,
                     int height);

// A levelled 170 x 170 grid (the text inputs) by the rule of writeLevelledPng,
// encoded in memory with libpng (libvips' pipeline costs more than the encoding for
// so small an image), stored without compression (28.9 KB, 57.8 KB at 16 bits): 16-bit when a
// level of `levels` passes 255, whether or not a pixel holds it. Throws ImageError.
std::string levelledGridPng(const Image& levelled, const LevelTable& levels);

}  // namespace histseg::imageio
