/*
 * Encodes pixels held in memory to a PNG held in memory with libpng's simplified interface. The
 * picture is checked first, then the same write call runs twice, once to learn the size and once
 * to fill the buffer.
 */
#include "report/png_writer.hpp"

#include <png.h>

#include <cstddef>

namespace histseg::report {

std::vector<std::uint8_t> encodePng(const Picture& picture, std::string& error) {
  constexpr int kGray = 1;
  constexpr int kRgb = 3;
  // The sign tests come first, since a negative size would turn into a huge value when cast to
  // std::size_t.
  if (picture.width <= 0 || picture.height <= 0 ||
      (picture.channels != kGray && picture.channels != kRgb) ||
      picture.bytes.size() != static_cast<std::size_t>(picture.width) *
                                  static_cast<std::size_t>(picture.height) *
                                  static_cast<std::size_t>(picture.channels)) {
    error = "the picture's size does not match its pixels";
    return {};
  }

  // The simplified interface reports failures through its return value, so no
  // longjmp crosses this C++ frame.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = picture.channels == kGray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;

  png_alloc_size_t size = 0;
  // With no buffer the call only stores the needed size; a row stride of 0 means rows without
  // padding.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.bytes.data(), 0, nullptr) == 0) {
    error = image.message;
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> file(size);
  if (png_image_write_to_memory(&image, file.data(), &size, 0, picture.bytes.data(), 0, nullptr) ==
      0) {
    error = image.message;
    png_image_free(&image);
    return {};
  }
  // The second call sets size to the number of bytes written.
  file.resize(size);
  return file;
}

}  // namespace histseg::report
