#include "imageio/pictures.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <vips/vips8>

#include "imageio/gray_image.hpp"

namespace histseg::imageio {

using vips::VImage;

namespace {

VImage fromMemory(const std::vector<std::uint8_t>& bytes, int width, int height, int bands) {
  // A copy the image owns: the bytes go before the image's last use.
  VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) throw ImageError("out of memory for a thumbnail");
  return VImage(image);
}

std::string pngBytes(const VImage& image) {
  void* buffer = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(".png", &buffer, &size,
                        VImage::option()->set("compression", 6)->set("strip", true));
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

std::string shrunkPng(VImage gray, int maxSide) {
  const int longest = std::max(gray.width(), gray.height());
  const int factor = (longest + maxSide - 1) / maxSide;
  try {
    if (factor > 1) {
      gray = gray.shrink(std::min(factor, gray.width()), std::min(factor, gray.height()));
    }
    return pngBytes(gray);
  } catch (const vips::VError&) {
    throw ImageError("the image cannot be decoded");
  }
}

// The levels of `image` (8- or 16-bit, one band) in their colours, row-major.
std::vector<std::uint8_t> coloured(const VImage& image, const LevelColour& colour) {
  std::size_t size = 0;
  void* raw = image.write_to_memory(&size);
  const std::size_t count = static_cast<std::size_t>(image.width()) * image.height();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(count * 3);
  const bool wide = image.format() == VIPS_FORMAT_USHORT;
  for (std::size_t i = 0; i < count && (wide ? 2 : 1) * (i + 1) <= size; ++i) {
    std::int32_t level = 0;
    if (wide) {
      std::uint16_t v = 0;
      std::memcpy(&v, static_cast<const char*>(raw) + 2 * i, 2);
      level = v;
    } else {
      level = static_cast<const std::uint8_t*>(raw)[i];
    }
    const std::array<std::uint8_t, 3> c = colour(level);
    rgb.insert(rgb.end(), c.begin(), c.end());
  }
  g_free(raw);
  if (rgb.size() != count * 3) throw ImageError("levelled.png cannot be decoded");
  return rgb;
}

}  // namespace

std::string grayThumbnailPng(const std::string& path, std::uint64_t maxPixels, int maxSide) {
  ImageHeader header;
  return shrunkPng(grayOf(openImage(path, maxPixels, header)), maxSide);
}

std::string gridThumbnailPng(const Image& grid, int maxSide) {
  return shrunkPng(gridImage(grid), maxSide);
}

std::string classThumbnailPng(const std::string& levelledPng, std::uint64_t maxPixels,
                              int maxSide, const LevelColour& colour) {
  try {
    VImage image = VImage::pngload(levelledPng.c_str(), VImage::option()
                                                            ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                            ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (image.bands() != 1 ||
        (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT)) {
      throw ImageError("levelled.png is not a gray image");
    }
    if (static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) >
        maxPixels) {
      throw ImageError("levelled.png is larger than --max-pixels");
    }
    const int longest = std::max(image.width(), image.height());
    const int step = (longest + maxSide - 1) / maxSide;
    if (step > 1) {
      image = image.subsample(std::min(step, image.width()), std::min(step, image.height()));
    }
    const std::vector<std::uint8_t> rgb = coloured(image, colour);
    return pngBytes(fromMemory(rgb, image.width(), image.height(), 3));
  } catch (const vips::VError&) {
    throw ImageError("levelled.png cannot be decoded");
  }
}

bool writeLabelsTiff(const std::string& path, const std::uint32_t* labels, int width,
                     int height) {
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(std::uint32_t);
  try {
    // libvips takes the labels as writable memory, though it only reads them.
    VImage::new_from_memory(const_cast<std::uint32_t*>(labels), bytes, width, height, 1,
                            VIPS_FORMAT_UINT)
        .tiffsave(path.c_str(), VImage::option()
                                    ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                    // Labels are long runs: the fastest level packs them
                                    // nearly as tight, at a fraction of the time.
                                    ->set("level", 1));
  } catch (const vips::VError&) {
    vips_error_clear();
    return false;
  }
  return true;
}

}  // namespace histseg::imageio
