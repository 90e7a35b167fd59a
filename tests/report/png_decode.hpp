// Decoding of PNG files for the report's tests, by libpng itself, so that the
// encoder is checked against an independent reader.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace histseg::testing {

struct DecodedPng {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, whatever the file's format
  std::string error;

  // The colour at (x, y) as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

inline DecodedPng decodePng(const void* data, std::size_t size) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    out.error = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.ok = true;
  return out;
}

inline DecodedPng decodePng(const std::vector<std::uint8_t>& file) {
  return decodePng(file.data(), file.size());
}

inline DecodedPng decodePng(const std::string& file) { return decodePng(file.data(), file.size()); }

}  // namespace histseg::testing
