#include "imageio/pictures.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <isa-l.h>
#include <tiffio.h>
#include <vips/vips8>

#include "imageio/gray_image.hpp"

namespace histseg::imageio {

using vips::VImage;
using vips::VOption;

namespace {

int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One zlib stream a strip, by ISA-L's deflate at its level 1.
class StripDeflater {
 public:
  StripDeflater() : levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {}

  // The strip's `size` bytes compressed, in a buffer kept until the next call (its
  // first `packed` bytes); null when the compressor fails.
  const std::uint8_t* pack(const std::uint8_t* data, std::size_t size, std::size_t& packed) {
    isal_zstream s;
    isal_deflate_init(&s);
    s.level = 1;
    s.level_buf = levelBuffer_.data();
    s.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
    s.gzip_flag = IGZIP_ZLIB;
    s.flush = NO_FLUSH;
    s.end_of_stream = 1;
    s.next_in = const_cast<std::uint8_t*>(data);
    s.avail_in = static_cast<std::uint32_t>(size);
    // Room for the worst case, stored blocks: 5 bytes a 64 KB block and the
    // stream's header and checksum, with a margin. Grown only, never shrunk, so the
    // buffer is not cleared again for every strip.
    const std::size_t room = size + size / 1024 + 1024;
    if (out_.size() < room) out_.resize(room);
    s.next_out = out_.data();
    s.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) return nullptr;
    packed = room - s.avail_out;
    return out_.data();
  }

 private:
  std::vector<std::uint8_t> levelBuffer_;
  std::vector<std::uint8_t> out_;
};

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
  if (width <= 0 || height <= 0) return false;
  const auto rowBytes = static_cast<tmsize_t>(width) * static_cast<tmsize_t>(sizeof(std::uint32_t));
  const auto bytes = rowBytes * static_cast<tmsize_t>(height);
  // A strip is compressed in one call, which takes fewer than 4 GB.
  if (rowBytes > (tmsize_t{1} << 30)) return false;
  // Errors and warnings go nowhere: the caller reports the file as not written.
  TIFFOpenOptions* open = TIFFOpenOptionsAlloc();
  if (open == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(open, quietTiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(open, quietTiff, nullptr);
  // Past 4 GB of labels the offsets may not fit a classic TIFF.
  TIFF* tif = TIFFOpenExt(path.c_str(), bytes > (tmsize_t{3} << 30) ? "w8" : "w", open);
  TIFFOpenOptionsFree(open);
  if (tif == nullptr) return false;
  // Strips of 128 rows, or fewer for rows so long that a strip would pass 8 MB.
  const auto stripRows = static_cast<std::uint32_t>(
      std::clamp<tmsize_t>((tmsize_t{8} << 20) / rowBytes, 1, 128));
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) == 1 &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) == 1 &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stripRows) == 1 &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1;
  // The strips are compressed here and handed to libtiff as they are to be stored.
  // A label image is mostly long runs; deflate (zlib at level 1 or libdeflate at
  // any level) spends 5 ms on the 4 MB of a 1024 x 1024 image whatever it packs,
  // ISA-L well under one.
  StripDeflater deflater;
  for (std::uint32_t first = 0, index = 0; ok && first < static_cast<std::uint32_t>(height);
       first += stripRows, ++index) {
    const std::uint32_t rows = std::min(stripRows, static_cast<std::uint32_t>(height) - first);
    const auto* from = reinterpret_cast<const std::uint8_t*>(
        labels + static_cast<std::size_t>(first) * static_cast<std::size_t>(width));
    std::size_t packed = 0;
    const std::uint8_t* out =
        deflater.pack(from, static_cast<std::size_t>(rowBytes) * rows, packed);
    ok = out != nullptr && TIFFWriteRawStrip(tif, index, const_cast<std::uint8_t*>(out),
                                             static_cast<tmsize_t>(packed)) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif) == 1;
  TIFFClose(tif);
  return ok;
}

}  // namespace histseg::imageio
