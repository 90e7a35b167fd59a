// The vocabulary of image files shared by everything above the image library: how
// an image is fitted to the grid, what its header says, what was counted of it and
// the small pictures made of it. Free of libvips, so that the rooms using images
// compile none of its headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "histogram/scaling.hpp"
#include "histseg/constants.hpp"
#include "histseg/image_view.hpp"
#include "histseg/types.hpp"

namespace histseg::imageio {

enum class Fit { Squash, Crop };

// "squash" / "crop", as the command line and the Python module name them.
const char* fitName(Fit fit);
// The fit of that name; no value for another name.
std::optional<Fit> fitFromName(std::string_view name);

// The largest centred square of a width x height image (rule 4 of gray_image.hpp).
struct Square {
  int left = 0;
  int top = 0;
  int side = 0;
};
Square centredSquare(int width, int height);

// A failure of one image, with a message for the user (the same on every run).
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the header of an image file says.
struct ImageHeader {
  std::string format;  // "png", "jpeg", "tiff", "webp", "ppm"
  int width = 0;
  int height = 0;
  int bands = 0;       // as stored, alpha included
  int bits = 0;        // bits per sample: 8 or 16
  int level = 0;       // the pyramid level read (0: the full resolution)
  int levels = 1;      // the levels the file holds
  // The side of a pixel of the level read, in micrometres, when the file records
  // one (a slide's openslide.mpp-x, a TIFF's resolution in a unit of length).
  std::optional<double> pixelSize;
};

// What was counted of an image: the pixels of every gray level inside the mask (and
// the region), and how many there were.
struct GrayCounts {
  WideCounts counts{};
  std::uint64_t counted = 0;   // pixels inside the mask and the region
  std::uint64_t masked = 0;    // pixels of the region the mask left out
};

// A small picture of a gray image: its long side at most `maxSide` (the other in
// proportion, rounded to nearest, at least 1), or the image's own size when it is
// no larger. `averaged` is the mean gray of the pixels each picture pixel covers
// (rounded to nearest), `nearest` the gray of the pixel at its centre, 0 where the
// mask leaves that pixel out: the one to level for a class map, whose classes an
// average of grays would blur into others. Row-major, width x height each.
struct GrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> averaged;
  std::vector<std::uint8_t> nearest;
};

// Images of more pixels than this (16 384 x 16 384) have their levelled image written
// as a tiled pyramidal BigTIFF (writeLevelledTiff) instead of a PNG: viewers of slides
// open a pyramid a tile at a time, a PNG of that size only whole.
inline constexpr std::uint64_t kTiledLevelledPixels = std::uint64_t{1} << 28;

// The level of every gray value, as histseg::levelTable gives it.
using LevelTable = std::array<std::int32_t, kLevels>;

}  // namespace histseg::imageio
