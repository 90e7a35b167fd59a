#include "batch/gray_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <png.h>

#include "batch/area_average.hpp"
#include "batch/pnm.hpp"

namespace histseg::batch {

using vips::VError;
using vips::VImage;

namespace {

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips keeps one error buffer for all threads; its text is never used here (it
// could mix messages of images failing at the same moment), only cleared.
[[noreturn]] void fail(const std::string& message) {
  vips_error_clear();
  throw ImageError(message);
}

struct Loader {
  const char* name;   // the libvips operation
  const char* label;  // as reported
};
// PBM, PGM and PPM are read by pnm.hpp.
constexpr Loader kLoaders[] = {
    {"pngload", "png"},
    {"jpegload", "jpeg"},
    {"tiffload", "tiff"},
    {"webpload", "webp"},
};

// The format a file's first bytes name, for one that no loader takes (a TIFF cut
// before its first directory is no TIFF to libvips); nullptr when they name none.
const char* formatByMagic(const unsigned char* start, std::size_t size) {
  const auto is = [&](std::size_t at, std::string_view bytes) {
    return size >= at + bytes.size() && std::memcmp(start + at, bytes.data(), bytes.size()) == 0;
  };
  if (is(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (is(0, "\xff\xd8\xff")) return "jpeg";
  if (is(0, std::string_view("II*\0", 4)) || is(0, std::string_view("MM\0*", 4)) ||
      is(0, std::string_view("II+\0", 4)) || is(0, std::string_view("MM\0+", 4))) {
    return "tiff";
  }
  if (is(0, "RIFF") && is(8, "WEBP")) return "webp";
  return nullptr;
}

const char* sampleFormatName(VipsBandFormat format) {
  switch (format) {
    case VIPS_FORMAT_UCHAR: return "8-bit unsigned";
    case VIPS_FORMAT_CHAR: return "8-bit signed";
    case VIPS_FORMAT_USHORT: return "16-bit unsigned";
    case VIPS_FORMAT_SHORT: return "16-bit signed";
    case VIPS_FORMAT_UINT: return "32-bit unsigned";
    case VIPS_FORMAT_INT: return "32-bit signed";
    case VIPS_FORMAT_FLOAT: return "32-bit float";
    case VIPS_FORMAT_DOUBLE: return "64-bit float";
    case VIPS_FORMAT_COMPLEX: return "complex";
    case VIPS_FORMAT_DPCOMPLEX: return "double complex";
    default: return "unknown";
  }
}

int bitsOf(VipsBandFormat format) {
  if (format == VIPS_FORMAT_UCHAR) return 8;
  if (format == VIPS_FORMAT_USHORT) return 16;
  return 0;
}

void checkLayout(const VImage& image) {
  if (bitsOf(image.format()) == 0) {
    fail(std::string("unsupported sample format: ") + sampleFormatName(image.format()) +
         " (8- and 16-bit unsigned are read)");
  }
  const int bands = image.bands();
  if (bands == 4 && image.interpretation() == VIPS_INTERPRETATION_CMYK) {
    fail("unsupported colour space: CMYK (gray and RGB are read, with or without alpha)");
  }
  if (bands < 1 || bands > 4) {
    fail("unsupported image: " + std::to_string(bands) +
         " bands (gray and RGB are read, with or without alpha)");
  }
}

VImage imageFromMemory(const void* data, std::size_t size, int width, int height,
                       VipsBandFormat format) {
  VipsImage* image = vips_image_new_from_memory_copy(data, size, width, height, 1, format);
  if (image == nullptr) throw VError();
  return VImage(image);
}

// zlib level 1: a levelled image holds a handful of values, so the fastest level
// already packs it well; level 6 took eight times as long on a 20 000 x 20 000 image
// for a file a fifth smaller.
void savePng(const VImage& levelled, bool wide, const std::string& path) {
  levelled
      .copy(VImage::option()->set(
          "interpretation", wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W))
      .pngsave(path.c_str(), VImage::option()->set("compression", 1));
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushPng(png_structp) {}

// A gray PNG of `height` rows of `width` samples of `depth` bits (8 or 16, big-endian)
// at zlib level `level`, without row filters. libpng reports
// errors by longjmp: nothing in this frame needs a destructor, and `out` has room
// reserved for the worst case, so appending never allocates under libpng.
bool encodeGrayPng(const std::uint8_t* rows, int width, int height, int depth, int level,
                   std::string& out) {
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(depth / 8);
  const std::size_t raw = (stride + 1) * static_cast<std::size_t>(height);
  out.clear();
  out.reserve(raw + raw / 64 + 4096);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, appendPng, flushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void checkPixels(const ImageHeader& header, std::uint64_t maxPixels) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
  if (pixels > maxPixels) {
    fail(std::to_string(header.width) + " x " + std::to_string(header.height) + " = " +
         std::to_string(pixels) + " pixels: more than --max-pixels " + std::to_string(maxPixels));
  }
}

// A PBM, PGM or PPM file open as `fd` (taken over): the header, the pixel limit, then
// the check that the file holds every pixel.
VImage openPnm(int fd, std::uint64_t maxPixels, ImageHeader& header) {
  PnmHeader pnm;
  try {
    pnm = readPnmHeader(fd);
    header.format = "ppm";
    header.width = pnm.width;
    header.height = pnm.height;
    header.bands = pnm.bands;
    header.bits = pnm.bits();
    checkPixels(header, maxPixels);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return pnmImage(fd, pnm);
}

}  // namespace

bool startVips(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  // Only the loaders named in kLoaders are ever called; the rest stay blocked.
  vips_block_untrusted_set(TRUE);
  // What libvips and the GLib under it would print on standard error: a failure is
  // reported with its image, and nothing else of theirs is meant for the user.
  const auto levels =
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject"}) {
    g_log_set_handler(domain, levels, dropMessage, nullptr);
  }
  return true;
}

VImage openImage(const std::string& path, std::uint64_t maxPixels, ImageHeader& header) {
  // The file itself first, so that "missing" or "not a file" is said as such.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  unsigned char magic[12] = {};
  const ssize_t got = regular ? ::pread(fd, magic, sizeof magic, 0) : 0;
  if (got >= 2 && hasPnmMagic(magic)) return openPnm(fd, maxPixels, header);
  ::close(fd);
  if (!regular) fail("not a regular file");

  const Loader* loader = nullptr;
  for (const Loader& l : kLoaders) {
    if (vips_foreign_is_a(l.name, path.c_str())) {
      loader = &l;
      break;
    }
  }
  if (loader == nullptr) {
    if (const char* format = formatByMagic(magic, got > 0 ? static_cast<std::size_t>(got) : 0)) {
      fail(std::string("corrupt ") + format + " file: the header cannot be read");
    }
    fail("unsupported format: not a PNG, JPEG, TIFF, WebP or PGM/PPM file (text images "
         "need the .txt extension)");
  }
  header.format = loader->label;

  VImage image;
  try {
    VipsImage* out = nullptr;
    // Header only: the pixels are decoded when read, top to bottom.
    if (vips_call(loader->name, path.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                  VIPS_FAIL_ON_ERROR, nullptr) != 0) {
      throw VError();
    }
    image = VImage(out);
  } catch (const VError&) {
    fail("corrupt " + header.format + " file: the header cannot be read");
  }
  header.width = image.width();
  header.height = image.height();
  header.bands = image.bands();
  header.bits = bitsOf(image.format());
  checkPixels(header, maxPixels);
  checkLayout(image);
  return image;
}

VImage grayOf(const VImage& image) {
  checkLayout(image);
  VImage out = image;
  if (out.bands() == 2 || out.bands() == 4) {
    out = out.extract_band(0, VImage::option()->set("n", out.bands() - 1));
  }
  if (out.format() == VIPS_FORMAT_USHORT) {
    // cast with shift moves the bits down by the difference of the sizes: v >> 8.
    out = out.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
  }
  if (out.bands() == 3) {
    // 299 R + 587 G + 114 B is an exact integer in float (at most 255 000 < 2^24);
    // scaled by the double 0.001 (a little above a thousandth) and offset by one
    // half, it rounds to a float that floors to the integer quotient: checked for
    // every one of the 2^24 colours by the tests.
    out = out.recomb(VImage::new_matrixv(3, 1, 299.0, 587.0, 114.0))
              .linear(0.001, 0.5)
              .floor()
              .cast(VIPS_FORMAT_UCHAR);
  }
  return out;
}

Square centredSquare(int width, int height) {
  Square s;
  s.side = std::min(width, height);
  s.left = (width - s.side) / 2;
  s.top = (height - s.side) / 2;
  return s;
}

VImage decodedInMemory(const VImage& gray) {
  try {
    return gray.copy_memory();
  } catch (const VError&) {
    fail("the pixels cannot be decoded: truncated or corrupt file");
  }
}

Image analysisGrid(const VImage& gray, Fit fit) {
  const int width = gray.width();
  const int height = gray.height();
  Square area{0, 0, 0};
  int areaWidth = width;
  int areaHeight = height;
  if (fit == Fit::Crop) {
    area = centredSquare(width, height);
    areaWidth = area.side;
    areaHeight = area.side;
  }
  const int end = area.top + areaHeight;
  AreaAverage average(areaWidth, areaHeight);
  try {
    vips::VRegion region = vips::VRegion::new_from_image(gray);
    // Whole rows from the top, about a megabyte of pixels a request, the rows above
    // the square included: libvips decodes a sequential image from the top anyway,
    // and asked at once for rows far down it decodes all the rows before them in one
    // request, in time that grows with the square of their number (ten seconds for
    // the middle row of a 1 x 1 048 576 PNG).
    const int strip = std::clamp((1 << 20) / std::max(width, 1), 1, 256);
    for (int top = 0; top < end; top += strip) {
      const int rows = std::min(strip, end - top);
      region.prepare(0, top, width, rows);
      for (int y = std::max(top, area.top); y < top + rows; ++y) {
        average.addRow(reinterpret_cast<const std::uint8_t*>(
            VIPS_REGION_ADDR(region.get_region(), area.left, y)));
      }
    }
  } catch (const VError&) {
    fail("the pixels cannot be decoded: truncated or corrupt file");
  }
  return average.result();
}

void writeLevelledPng(const VImage& gray, const LevelTable& levels, const std::string& path) {
  const std::int32_t top = *std::max_element(levels.begin(), levels.end());
  const bool wide = top > 255;
  try {
    VImage lut;
    if (wide) {
      std::vector<std::uint16_t> values(levels.begin(), levels.end());
      lut = imageFromMemory(values.data(), values.size() * 2, kLevels, 1, VIPS_FORMAT_USHORT);
    } else {
      std::vector<std::uint8_t> values(levels.begin(), levels.end());
      lut = imageFromMemory(values.data(), values.size(), kLevels, 1, VIPS_FORMAT_UCHAR);
    }
    savePng(gray.maplut(lut), wide, path);
  } catch (const VError&) {
    fail("levelled.png could not be written (or the image could not be read again)");
  }
}

std::string levelledGridPng(const Image& levelled, const LevelTable& levels) {
  const bool wide = *std::max_element(levels.begin(), levels.end()) > 255;
  const int bytesPerPixel = wide ? 2 : 1;
  std::vector<std::uint8_t> rows;
  rows.reserve(static_cast<std::size_t>(kPixelCount) * bytesPerPixel);
  for (const auto& row : levelled) {
    for (const std::int32_t v : row) {
      if (v < 0 || v > 65535) fail("a levelled value is outside 0..65535");
      if (wide) rows.push_back(static_cast<std::uint8_t>(v >> 8));  // PNG is big-endian
      rows.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
  }
  std::string file;
  // Stored, not compressed: for so small an image zlib's level 1 costs more than the
  // rest of the folder (0.3 ms of 1.3 ms an image with the text inputs' default
  // outputs) and saves 22 to 50 KB.
  constexpr int kStored = 0;
  if (!encodeGrayPng(rows.data(), kImageCols, kImageRows, wide ? 16 : 8, kStored, file)) {
    fail("levelled.png could not be encoded");
  }
  return file;
}

}  // namespace histseg::batch
