/*
 * Turns the input image and its levelled counterpart into byte pictures, enlarged by a whole
 * factor. One generic routine walks the pixels and is given two callables: one reads a value at
 * (x, y), the other appends that value's bytes. The public functions differ only in the pair they
 * pass, so fixed-size and any-size images share the same loop. The any-size overloads check the
 * buffer sizes first, because their reader indexes without bounds checks.
 */
#include "report/pictures.hpp"

#include <algorithm>
#include <cstddef>

#include "histseg/constants.hpp"
#include "report/palette.hpp"

namespace histseg::report {
namespace {

// Repeats every value of the width x height image `at(x, y)` gives scale x scale
// times, `channels` bytes each as `pixel` gives them.
template <class At, class F>
Picture enlarge(int width, int height, int scale, int channels, At&& at, F&& pixel) {
  // Bytes are only appended, so the loop order is the pixel layout: each source row is walked
  // `scale` times. A 2 x 1 image at scale 3 with 3 channels gives 6 x 3 pixels, 54 bytes. `pixel`
  // must append exactly `channels` bytes per call, or the size no longer fits the header fields.
  Picture picture;
  picture.width = width * scale;
  picture.height = height * scale;
  picture.channels = channels;
  picture.bytes.reserve(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height) *
                        static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int copy = 0; copy < scale; ++copy) {
      for (int x = 0; x < width; ++x) {
        const std::int32_t value = at(x, y);
        for (int repeat = 0; repeat < scale; ++repeat) pixel(value, picture.bytes);
      }
    }
  }
  return picture;
}

template <class F>
Picture enlarge(const Image& matr, int scale, int channels, F&& pixel) {
  return enlarge(
      kImageCols, kImageRows, scale, channels,
      [&matr](int x, int y) {
        return matr[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      },
      pixel);
}

void grayBytes(std::int32_t value, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(std::clamp<std::int32_t>(value, 0, kMaxLevel)));
}

void colourBytes(std::int32_t value, std::vector<std::uint8_t>& out) {
  const Rgb colour = classColour(value);
  out.push_back(colour.r);
  out.push_back(colour.g);
  out.push_back(colour.b);
}

// Negative sizes count as 0 here, since a cast to std::size_t would make them huge; an area of 0
// is refused too.
bool matches(const ImagePictures& image) {
  const auto area = static_cast<std::size_t>(std::max(image.width, 0)) *
                    static_cast<std::size_t>(std::max(image.height, 0));
  return area > 0 && image.gray.size() == area && image.levels.size() == area;
}

}  // namespace

constexpr int kRgb = 3;

Picture grayPicture(const Image& matr, int scale) { return enlarge(matr, scale, 1, grayBytes); }

Picture classPicture(const Image& matr_out, int scale) {
  return enlarge(matr_out, scale, kRgb, colourBytes);
}

Picture grayPicture(const ImagePictures& image, int scale) {
  if (!matches(image)) return Picture{};
  return enlarge(
      image.width, image.height, scale, 1,
      [&image](int x, int y) {
        return std::int32_t{image.gray[static_cast<std::size_t>(y) * image.width + x]};
      },
      grayBytes);
}

Picture classPicture(const ImagePictures& image, int scale) {
  if (!matches(image)) return Picture{};
  return enlarge(
      image.width, image.height, scale, kRgb,
      [&image](int x, int y) { return image.levels[static_cast<std::size_t>(y) * image.width + x]; },
      colourBytes);
}

}  // namespace histseg::report
