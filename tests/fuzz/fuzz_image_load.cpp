// Fuzz target: arbitrary bytes as an image file for histseg-batch, through its loading:
// openImage (format by content, header, pixel limit, refused layouts), grayOf and
// analysisGrid with either fit. libvips runs as the batch tool starts it (no
// operation cache, one thread, untrusted loaders blocked) and every load fails on
// the first decoding error; the pixel limit is small (128 x 128), so that no input
// decodes more than a few hundred kilobytes.
//
// An input either fails with an ImageError (any other exception escapes and is a
// finding) or gives a header that keeps the limits and a grid that is the one worked
// out here from the loader's own decoding of the same file: the gray rules (alpha
// dropped, 16-bit by the high byte, Rec. 601 luma in integers) and the exact area
// average of the whole image (squash) and of its centred square (crop).
//
// A PBM, PGM or PPM file is also decoded here from its bytes, apart from the
// loader: the loader must take exactly the files that decode here, with the same
// samples, and refuse every one of them cut short by its last sample.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imageio/gray_image.hpp"
#include "fuzz/invariants.hpp"

namespace histseg::fuzz {
namespace {

using imageio::Fit;
using imageio::ImageError;
using imageio::ImageHeader;

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 14;

// The input as a file: the loaders take a path. One per process, in memory-backed
// /dev/shm when there is one, removed at exit.
const std::string& inputPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                            : tmp != nullptr && *tmp != '\0' ? tmp
                                                              : "/tmp";
    std::string pattern = dir + "/histseg-fuzz-image-XXXXXX";
    const int fd = mkstemp(pattern.data());
    HISTSEG_FUZZ_CHECK(fd >= 0, "mkstemp: %s", std::strerror(errno));
    close(fd);
    return pattern;
  }();
  return path;
}

void removeInput() { std::remove(inputPath().c_str()); }

void writeInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(inputPath().c_str(), "wb");
  HISTSEG_FUZZ_CHECK(f != nullptr, "cannot create %s", inputPath().c_str());
  HISTSEG_FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size, "short write");
  HISTSEG_FUZZ_CHECK(std::fclose(f) == 0, "close failed");
}

// A PBM, PGM or PPM file as decoded from its bytes by the rules of pnm.hpp.
struct PnmReference {
  bool pnm = false;        // starts with P1 to P6
  bool overLimit = false;  // a header within the rules, over the pixel limit
  bool whole = false;      // header and every sample within the rules
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint16_t> samples;  // row by row, band by band
  std::size_t cutAt = 0;               // the file cut to this length lacks its last sample
};

PnmReference referencePnm(const std::uint8_t* data, std::size_t size) {
  PnmReference r;
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return r;
  r.pnm = true;
  const int kind = data[1] - '0';
  const bool plain = kind <= 3;
  const bool bitmap = kind == 1 || kind == 4;
  r.bands = kind == 3 || kind == 6 ? 3 : 1;
  const auto space = [](int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  const auto digit = [](int c) { return c >= '0' && c <= '9'; };
  std::size_t p = 2;
  // Whitespace or comments, at least one, then a decimal number (kept at 2^40 when
  // larger).
  const auto field = [&](std::uint64_t& value) {
    const std::size_t start = p;
    while (p < size && (space(data[p]) || data[p] == '#')) {
      if (data[p] == '#') {
        while (p < size && data[p] != '\n' && data[p] != '\r') ++p;
      } else {
        ++p;
      }
    }
    if (p == start || p >= size || !digit(data[p])) return false;
    value = 0;
    for (; p < size && digit(data[p]); ++p) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(data[p] - '0'),
                                      std::uint64_t{1} << 40);
    }
    return true;
  };
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 1;
  if (!field(width) || !field(height) || (!bitmap && !field(maxval))) return r;
  const auto side = [](std::uint64_t v) { return v >= 1 && v <= 10000000; };
  if (!side(width) || !side(height) || maxval < 1 || maxval > 65535) return r;
  if (p < size && !space(data[p])) return r;
  ++p;  // the one whitespace byte (or the end of the file, where pixels are missing)
  r.width = static_cast<int>(width);
  r.height = static_cast<int>(height);
  if (width * height > kMaxPixels) {
    r.overLimit = true;
    return r;
  }
  const std::size_t count =
      static_cast<std::size_t>(width * height) * static_cast<std::size_t>(r.bands);
  r.samples.reserve(count);
  if (plain) {
    for (std::size_t n = 0; n < count; ++n) {
      while (p < size && space(data[p])) ++p;
      if (p >= size) return r;
      r.cutAt = p;
      if (bitmap) {
        if (data[p] != '0' && data[p] != '1') return r;
        r.samples.push_back(data[p++] == '1' ? 0 : 255);
        continue;
      }
      if (!digit(data[p])) return r;
      std::uint64_t v = 0;
      for (; p < size && digit(data[p]); ++p)
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(data[p] - '0'), 1u << 20);
      if (v > maxval) return r;
      r.samples.push_back(static_cast<std::uint16_t>(v));
    }
  } else {
    const std::size_t depth = maxval > 255 ? 2 : 1;
    const std::size_t rowBytes =
        bitmap ? (static_cast<std::size_t>(width) + 7) / 8
               : static_cast<std::size_t>(width) * static_cast<std::size_t>(r.bands) * depth;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
    if (p > size || size - p < bytes) return r;
    const std::size_t perRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(r.bands);
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* row = data + p + y * rowBytes;
      for (std::size_t i = 0; i < perRow; ++i) {
        if (bitmap) {
          r.samples.push_back(((row[i / 8] >> (7 - i % 8)) & 1) != 0 ? 0 : 255);
          continue;
        }
        const std::uint64_t v =
            depth == 2 ? (std::uint64_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
        if (v > maxval) return r;
        r.samples.push_back(static_cast<std::uint16_t>(v));
      }
    }
    r.cutAt = p + bytes - 1;
  }
  r.whole = true;
  return r;
}

// The samples of an 8- or 16-bit image, as the reference holds them.
std::vector<std::uint16_t> samplesOf(const vips::VImage& image) {
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  std::vector<std::uint16_t> out;
  if (image.format() == VIPS_FORMAT_USHORT) {
    out.resize(size / 2);
    std::memcpy(out.data(), memory, out.size() * 2);
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    out.assign(bytes, bytes + size);
  }
  g_free(memory);
  return out;
}

void checkHeader(const ImageHeader& h) {
  static const char* const kFormats[] = {"png", "jpeg", "tiff", "webp", "ppm"};
  const bool known = std::any_of(std::begin(kFormats), std::end(kFormats),
                                 [&](const char* f) { return h.format == f; });
  HISTSEG_FUZZ_CHECK(known, "header: format \"%s\"", h.format.c_str());
  HISTSEG_FUZZ_CHECK(h.width >= 1 && h.height >= 1 &&
                         static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) <=
                             kMaxPixels,
                     "header: %d x %d past the limit of %llu pixels", h.width, h.height,
                     static_cast<unsigned long long>(kMaxPixels));
  HISTSEG_FUZZ_CHECK(h.bands >= 1 && h.bands <= 4 && (h.bits == 8 || h.bits == 16),
                     "header: %d bands of %d bits accepted", h.bands, h.bits);
}

// The gray image as the rules make it from the decoded samples: alpha (the last of 2
// or 4 bands) dropped, 16-bit samples by their high byte, 3 bands by
// floor((299 R + 587 G + 114 B + 500) / 1000).
std::vector<std::uint8_t> expectedGray(const vips::VImage& decoded) {
  std::size_t size = 0;
  void* memory = decoded.write_to_memory(&size);
  const int width = decoded.width();
  const int height = decoded.height();
  const int bands = decoded.bands();
  const bool wide = decoded.format() == VIPS_FORMAT_USHORT;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  HISTSEG_FUZZ_CHECK(size == pixels * static_cast<std::size_t>(bands) * (wide ? 2 : 1),
                     "decoded %zu bytes for %d x %d x %d", size, width, height, bands);
  const auto sample = [&](std::size_t n, int band) -> int {
    const std::size_t k = n * static_cast<std::size_t>(bands) + static_cast<std::size_t>(band);
    if (!wide) return static_cast<const std::uint8_t*>(memory)[k];
    std::uint16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(memory) + 2 * k, 2);
    return v >> 8;
  };
  std::vector<std::uint8_t> gray(pixels);
  for (std::size_t n = 0; n < pixels; ++n) {
    const int v = bands >= 3 ? (299 * sample(n, 0) + 587 * sample(n, 1) + 114 * sample(n, 2) + 500) / 1000
                             : sample(n, 0);
    gray[n] = static_cast<std::uint8_t>(v);
  }
  g_free(memory);
  return gray;
}

// Length shared by [a0, a1) and [b0, b1).
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// The area average of the w x h window at (left, top) of a gray image `stride` pixels
// wide: image and grid laid over the same square, in units of 1/170 pixel pixel x
// spans [170 x, 170 x + 170) and cell j spans [w j, w j + w); a cell is the weighted
// sum over the pixels it shares area with, divided by its area w h, rounded to
// nearest with halves up.
Image expectedGrid(const std::vector<std::uint8_t>& gray, int stride, int left, int top, int w,
                   int h) {
  // Kept from one input to the next: allocated afresh, the sums cost more than the
  // image is big.
  static std::vector<std::int64_t> sums(static_cast<std::size_t>(kPixelCount));
  static std::vector<std::int64_t> rowSums(static_cast<std::size_t>(kImageCols));
  std::fill(sums.begin(), sums.end(), 0);
  for (std::int64_t y = 0; y < h; ++y) {
    std::fill(rowSums.begin(), rowSums.end(), 0);
    const std::uint8_t* row = gray.data() + static_cast<std::size_t>((top + y) * stride + left);
    for (std::int64_t x = 0; x < w; ++x) {
      for (std::int64_t j = kImageCols * x / w; j < kImageCols && w * j < kImageCols * (x + 1); ++j) {
        rowSums[static_cast<std::size_t>(j)] +=
            row[x] * overlap(kImageCols * x, kImageCols * (x + 1), w * j, w * (j + 1));
      }
    }
    for (std::int64_t i = kImageRows * y / h; i < kImageRows && h * i < kImageRows * (y + 1); ++i) {
      const std::int64_t weight = overlap(kImageRows * y, kImageRows * (y + 1), h * i, h * (i + 1));
      for (int j = 0; j < kImageCols; ++j) {
        sums[static_cast<std::size_t>(i * kImageCols + j)] += rowSums[static_cast<std::size_t>(j)] * weight;
      }
    }
  }
  Image grid{};
  const std::int64_t area = static_cast<std::int64_t>(w) * h;
  for (int n = 0; n < kPixelCount; ++n) {
    grid[at(n / kImageCols)][at(n % kImageCols)] =
        static_cast<std::int32_t>((2 * sums[at(n)] + area) / (2 * area));
  }
  return grid;
}

// Opens the input again (a sequential image reads only once) and makes its grid.
bool gridOf(Fit fit, Image& grid) {
  ImageHeader header;
  try {
    grid = imageio::analysisGrid(imageio::grayOf(imageio::openImage(inputPath(), kMaxPixels, header)), fit);
    return true;
  } catch (const ImageError& e) {
    HISTSEG_FUZZ_CHECK(std::strlen(e.what()) > 0, "an ImageError without a message");
    return false;
  }
}

void checkGrid(const Image& got, const Image& want, const char* fit, int width, int height) {
  for (int n = 0; n < kPixelCount; ++n) {
    const std::int32_t g = got[at(n / kImageCols)][at(n % kImageCols)];
    const std::int32_t w = want[at(n / kImageCols)][at(n % kImageCols)];
    HISTSEG_FUZZ_CHECK(g == w, "%s grid of a %d x %d image: cell %d is %d, the area average %d",
                       fit, width, height, n, static_cast<int>(g), static_cast<int>(w));
  }
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  static const bool started = [] {
    HISTSEG_FUZZ_CHECK(imageio::startVips("fuzz_image_load"), "libvips did not start");
    // The path first: what exists before the handler is registered is destroyed after
    // it has run.
    inputPath();
    std::atexit(removeInput);
    return true;
  }();
  (void)started;
  writeInput(data, size);
  const PnmReference pnm = referencePnm(data, size);

  ImageHeader header;
  vips::VImage decoded;
  try {
    decoded = imageio::openImage(inputPath(), kMaxPixels, header);
  } catch (const ImageError& e) {
    HISTSEG_FUZZ_CHECK(std::strlen(e.what()) > 0, "an ImageError without a message");
    HISTSEG_FUZZ_CHECK(!pnm.whole, "a whole %d x %d PNM file refused: %s", pnm.width, pnm.height,
                       e.what());
    return 0;
  }
  HISTSEG_FUZZ_CHECK(!pnm.pnm || header.format == "ppm", "a PNM file read as %s",
                     header.format.c_str());
  HISTSEG_FUZZ_CHECK(!pnm.overLimit, "a %d x %d PNM file over the pixel limit accepted", pnm.width,
                     pnm.height);
  checkHeader(header);
  HISTSEG_FUZZ_CHECK(decoded.width() == header.width && decoded.height() == header.height &&
                         decoded.bands() == header.bands,
                     "the header says %d x %d x %d, the image is %d x %d x %d", header.width,
                     header.height, header.bands, decoded.width(), decoded.height(),
                     decoded.bands());

  // libvips' decoding of every sample, the ground the expected grids stand on. A file
  // whose pixels do not decode must fail the grid too.
  std::vector<std::uint8_t> gray;
  bool decodes = true;
  try {
    gray = expectedGray(decoded);
  } catch (const vips::VError&) {
    vips_error_clear();
    decodes = false;
  }
  if (pnm.pnm) {
    HISTSEG_FUZZ_CHECK(decodes == pnm.whole, "a %d x %d PNM file %s, yet it %s here", pnm.width,
                       pnm.height, decodes ? "decodes" : "does not decode",
                       pnm.whole ? "does" : "does not");
    HISTSEG_FUZZ_CHECK(
        header.width == pnm.width && header.height == pnm.height && header.bands == pnm.bands,
        "PNM header %d x %d x %d, here %d x %d x %d", header.width, header.height, header.bands,
        pnm.width, pnm.height, pnm.bands);
    if (decodes) {
      HISTSEG_FUZZ_CHECK(samplesOf(decoded) == pnm.samples,
                         "the samples of a %d x %d x %d PNM file differ", pnm.width, pnm.height,
                         pnm.bands);
    }
  }

  // The grid is made at the tools' strictest: a decoder's warning while the pixels are
  // read fails the image, though libvips' own decoding above lets it pass. So the
  // grid exists exactly when the pixels decode that strictly, in this thread.
  bool strict = true;
  try {
    ImageHeader again;
    imageio::decodedInMemory(imageio::grayOf(imageio::openImage(inputPath(), kMaxPixels, again)));
  } catch (const ImageError& e) {
    HISTSEG_FUZZ_CHECK(std::strlen(e.what()) > 0, "an ImageError without a message");
    strict = false;
  }
  HISTSEG_FUZZ_CHECK(!strict || decodes, "the pixels decode strictly, yet not by libvips");

  // A square image is its own centred square: its crop grid is the squash grid.
  static Image squash;
  const bool squashed = gridOf(Fit::Squash, squash);
  if (!strict) {
    HISTSEG_FUZZ_CHECK(!squashed, "the pixels do not decode, yet the image gave a grid");
    return 0;
  }
  HISTSEG_FUZZ_CHECK(squashed, "the pixels decode, yet no grid");
  const int w = header.width;
  const int h = header.height;
  checkGrid(squash, expectedGrid(gray, w, 0, 0, w, h), "squash", w, h);
  if (w != h) {
    static Image crop;
    HISTSEG_FUZZ_CHECK(gridOf(Fit::Crop, crop), "the pixels decode, yet no crop grid");
    // The largest centred square, its edges rounded down.
    const int side = std::min(w, h);
    const int left = (w - side) / 2;
    const int top = (h - side) / 2;
    const imageio::Square s = imageio::centredSquare(w, h);
    HISTSEG_FUZZ_CHECK(s.side == side && s.left == left && s.top == top,
                       "the centred square of %d x %d is %d at %d,%d", w, h, s.side, s.left, s.top);
    checkGrid(crop, expectedGrid(gray, w, left, top, side, side), "crop", w, h);
  }
  if (pnm.whole) {
    // Without its last sample (the last byte of a binary one): refused, whether on
    // opening or on reading the pixels.
    writeInput(data, pnm.cutAt);
    Image cut;
    HISTSEG_FUZZ_CHECK(!gridOf(Fit::Squash, cut),
                       "a %d x %d PNM file cut to %zu of its %zu bytes accepted", pnm.width,
                       pnm.height, pnm.cutAt, size);
  }
  return 0;
}
