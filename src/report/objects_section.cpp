/*
 * Builds the colour picture pixel by pixel from two parallel arrays, in which a nonzero outline
 * level takes precedence over the gray.
 */
#include "report/objects_section.hpp"

#include "report/palette.hpp"

namespace histseg::report {

Picture objectsPicture(const ObjectsSection& section) {
  constexpr int kRgb = 3;
  Picture picture;
  if (section.width <= 0 || section.height <= 0) return picture;
  // Widened before multiplying, because the product of two large int sizes could overflow.
  const std::size_t pixels =
      static_cast<std::size_t>(section.width) * static_cast<std::size_t>(section.height);
  if (section.gray.size() != pixels || section.outline.size() != pixels) return picture;
  picture.width = section.width;
  picture.height = section.height;
  picture.channels = kRgb;
  picture.bytes.resize(pixels * kRgb);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Pixel i owns the three bytes from 3 * i on: pixel 5 starts at byte 15.
    std::uint8_t* out = &picture.bytes[i * kRgb];
    if (section.outline[i] != 0) {
      const Rgb colour = classColour(section.outline[i]);
      out[0] = colour.r;
      out[1] = colour.g;
      out[2] = colour.b;
    } else {
      out[0] = out[1] = out[2] = section.gray[i];
    }
  }
  return picture;
}

}  // namespace histseg::report
