#include "imageio/pictures.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <vips/vips8>

#include "imageio/gray_image.hpp"

namespace histseg::imageio {

using vips::VImage;
using vips::VOption;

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
std::vector<std::uint8_t> coloured(const VImage& image, const LevelColour& colour,
                                   const std::string& name) {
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
  if (rgb.size() != count * 3) throw ImageError(name + " cannot be decoded");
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

namespace {

VImage openClassMap(const std::string& path, int page) {
  const bool tiff = path.size() >= 4 && path.compare(path.size() - 4, 4, ".tif") == 0;
  VOption* const options = VImage::option()
                               ->set("access", VIPS_ACCESS_SEQUENTIAL)
                               ->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (!tiff) return VImage::pngload(path.c_str(), options);
  return VImage::tiffload(path.c_str(), options->set("page", page));
}

// The class map at the smallest level of its pyramid that still fills `maxSide`
// (a levelled.tif's lower levels hold class levels only, picked by nearest
// neighbour as the thumbnail is), or the file's only image.
VImage classMapFor(const std::string& path, int maxSide) {
  VImage image = openClassMap(path, 0);
  const int pages = vips_image_get_n_pages(image.get_image());
  for (int page = 1; page < pages; ++page) {
    VImage smaller = openClassMap(path, page);
    if (std::max(smaller.width(), smaller.height()) < maxSide) break;
    image = smaller;
  }
  return image;
}

}  // namespace

std::string classThumbnailPng(const std::string& levelled, std::uint64_t maxPixels,
                              int maxSide, const LevelColour& colour) {
  const std::string name = levelled.substr(levelled.find_last_of('/') + 1);
  try {
    VImage image = classMapFor(levelled, maxSide);
    if (image.bands() != 1 ||
        (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT)) {
      throw ImageError(name + " is not a gray image");
    }
    if (static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) >
        maxPixels) {
      throw ImageError(name + " is larger than --max-pixels");
    }
    const int longest = std::max(image.width(), image.height());
    const int step = (longest + maxSide - 1) / maxSide;
    if (step > 1) {
      image = image.subsample(std::min(step, image.width()), std::min(step, image.height()));
    }
    const std::vector<std::uint8_t> rgb = coloured(image, colour, name);
    return pngBytes(fromMemory(rgb, image.width(), image.height(), 3));
  } catch (const vips::VError&) {
    throw ImageError(name + " cannot be decoded");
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
