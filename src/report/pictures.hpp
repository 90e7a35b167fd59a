// The two images of the run as pictures: the input in gray, the levelled image in
// the class colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "report/png_writer.hpp"

namespace histseg::report {

// The input image in gray, every pixel repeated `scale` times in both directions
// (nearest neighbour). Values outside 0..255, which the reader may store, show as
// the nearer end of the range. Assumes scale >= 1.
Picture grayPicture(const Image& matr, int scale);

// The levelled image in the colours of classColour(), enlarged the same way.
Picture classPicture(const Image& matr_out, int scale);

// An image of any size as the report shows it, already brought to the size of its
// pictures (a long side of at most kObjectsPictureMaxSide): its grays, the class
// level of every pixel (0 for none), both width x height and row-major, and the
// pixels of every gray level of the whole image, which the class table counts.
struct ImagePictures {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> gray;
  std::vector<std::int32_t> levels;
  std::size_t imageWidth = 0;  // the image's own size
  std::size_t imageHeight = 0;
  std::array<std::uint64_t, kLevels> grays{};
};

// Its grays and its class map in the class colours, every pixel repeated `scale`
// times in both directions. An empty picture when the sizes do not match.
Picture grayPicture(const ImagePictures& image, int scale);
Picture classPicture(const ImagePictures& image, int scale);

}  // namespace histseg::report
