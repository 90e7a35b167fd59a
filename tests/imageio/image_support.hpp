// Fixtures of the image file tests: images made through libvips, read back whole,
// and the area average worked out the plain way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "histseg/types.hpp"
#include "imageio/gray_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg::imageio::testing {

using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;

// A pixel limit no test image comes near.
inline constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;

// The message of the ImageError that `action` throws, or "(no failure)".
inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ImageError& e) {
    return e.what();
  }
  return "(no failure)";
}

// An image of `bands` bands of `T` whose sample (x, y, band) is value(x, y, band).
template <typename T>
vips::VImage makeImage(int width, int height, int bands,
                       const std::function<int(int, int, int)>& value) {
  std::vector<T> data(static_cast<std::size_t>(width) * height * bands);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) data[i++] = static_cast<T>(value(x, y, b));
    }
  }
  const VipsBandFormat format = sizeof(T) == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
  VipsImage* image = vips_image_new_from_memory_copy(data.data(), data.size() * sizeof(T), width,
                                                     height, bands, format);
  vips::VImage out(image);
  VipsInterpretation kind;
  if (bands <= 2) {
    kind = sizeof(T) == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16;
  } else {
    kind = sizeof(T) == 1 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16;
  }
  return out.copy(vips::VImage::option()->set("interpretation", kind));
}

// A 170 x 170 8-bit gray image holding `image` (values taken modulo 256).
inline vips::VImage grayOfGrid(const Image& image) {
  return makeImage<std::uint8_t>(170, 170, 1,
                                 [&](int x, int y, int) { return image[y][x] & 0xFF; });
}

// Every pixel of an 8- or 16-bit image, band by band, as ints.
inline std::vector<int> pixelsOf(const vips::VImage& image) {
  std::size_t size = 0;
  void* raw = image.write_to_memory(&size);
  std::vector<int> out;
  if (image.format() == VIPS_FORMAT_USHORT) {
    const auto* p = static_cast<const std::uint16_t*>(raw);
    out.assign(p, p + size / 2);
  } else {
    const auto* p = static_cast<const std::uint8_t*>(raw);
    out.assign(p, p + size);
  }
  g_free(raw);
  return out;
}

// The area average of a width x height image from its definition, pixel by pixel
// and cell by cell: in units of 1/170 pixel, pixel x spans [170 x, 170 x + 170) and
// cell j [width j, width j + width); a cell is the sum of its pixels times the area
// they share with it, divided by its area, rounded to nearest with halves up.
inline Image referenceGrid(std::int64_t width, std::int64_t height,
                           const std::function<int(std::int64_t, std::int64_t)>& value) {
  const auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  };
  std::vector<std::int64_t> sums(170 * 170, 0);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t v = value(x, y);
      for (std::int64_t i = 170 * y / height; i < 170 && height * i < 170 * (y + 1); ++i) {
        const std::int64_t wy = overlap(170 * y, 170 * y + 170, height * i, height * i + height);
        for (std::int64_t j = 170 * x / width; j < 170 && width * j < 170 * (x + 1); ++j) {
          const std::int64_t wx = overlap(170 * x, 170 * x + 170, width * j, width * j + width);
          sums[static_cast<std::size_t>(i * 170 + j)] += v * wx * wy;
        }
      }
    }
  }
  Image grid{};
  const std::int64_t area = width * height;
  for (int n = 0; n < 170 * 170; ++n) {
    grid[static_cast<std::size_t>(n / 170)][static_cast<std::size_t>(n % 170)] =
        static_cast<std::int32_t>((2 * sums[static_cast<std::size_t>(n)] + area) / (2 * area));
  }
  return grid;
}

// The cells in which two grids differ, as "row,column: got want" (at most `limit`).
inline std::vector<std::string> gridDifferences(const Image& got, const Image& want,
                                                std::size_t limit = 5) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = 0; j < got[i].size(); ++j) {
      if (got[i][j] != want[i][j] && out.size() < limit) {
        out.push_back(std::to_string(i) + "," + std::to_string(j) + ": " +
                      std::to_string(got[i][j]) + " " + std::to_string(want[i][j]));
      }
    }
  }
  return out;
}

}  // namespace histseg::imageio::testing
