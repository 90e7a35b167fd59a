/*
 * Builds the gray and the class-coloured picture through one shared routine that walks the image
 * and lets a callback append the bytes of each output pixel. Both results are rows without
 * padding, the size that encodePng() checks for.
 */
#include "report/pictures.hpp"

#include <algorithm>
#include <cstddef>

#include "histseg/constants.hpp"
#include "report/palette.hpp"

namespace histseg::report {
namespace {

// Repeats every pixel of `matr` scale x scale times, `channels` bytes each as
// `pixel` gives them.
template <class F>
Picture enlarge(const Image& matr, int scale, int channels, F&& pixel) {
  Picture picture;
  picture.width = kImageCols * scale;
  picture.height = kImageRows * scale;
  picture.channels = channels;
  picture.bytes.reserve(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height) *
                        static_cast<std::size_t>(channels));
  for (const ImageRow& row : matr) {
    for (int copy = 0; copy < scale; ++copy) {
      for (const std::int32_t value : row) {
        // The callback must append exactly `channels` bytes per call, or the byte count no longer
        // matches width * height * channels.
        for (int repeat = 0; repeat < scale; ++repeat) pixel(value, picture.bytes);
      }
    }
  }
  return picture;
}

}  // namespace

Picture grayPicture(const Image& matr, int scale) {
  return enlarge(matr, scale, 1, [](std::int32_t value, std::vector<std::uint8_t>& out) {
    // Clamping comes before the narrowing cast, which would otherwise turn 256 into 0 and show a
    // bright pixel as black.
    out.push_back(static_cast<std::uint8_t>(std::clamp<std::int32_t>(value, 0, kMaxLevel)));
  });
}

Picture classPicture(const Image& matr_out, int scale) {
  constexpr int kRgb = 3;
  return enlarge(matr_out, scale, kRgb, [](std::int32_t value, std::vector<std::uint8_t>& out) {
    const Rgb colour = classColour(value);
    out.push_back(colour.r);
    out.push_back(colour.g);
    out.push_back(colour.b);
  });
}

}  // namespace histseg::report
