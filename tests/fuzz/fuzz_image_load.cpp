// Fuzz target: arbitrary bytes as an image file for histseg-batch, through its loading:
// openImage (format by content, header, pixel limit, refused layouts), grayOf and
// analysisGrid with either fit. libvips runs as the batch tool starts it (no
// operation cache, one thread, untrusted loaders blocked) and every load fails on
// the first decoding error; the pixel limit is small (128 x 128), so that no input
// decodes more than a few hundred kilobytes: libvips takes time superlinear in the
// height for a PBM cut short, a second for 1 x 16 384 under the sanitizers.
//
// An input either fails with an ImageError (any other exception escapes and is a
// finding) or gives a header that keeps the limits and a grid that is the one worked
// out here from libvips' own decoding of the same file: the gray rules (alpha
// dropped, 16-bit by the high byte, Rec. 601 luma in integers) and the exact area
// average of the whole image (squash) and of its centred square (crop).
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

#include "batch/gray_image.hpp"
#include "fuzz/invariants.hpp"

namespace histseg::fuzz {
namespace {

using batch::Fit;
using batch::ImageError;
using batch::ImageHeader;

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
    grid = batch::analysisGrid(batch::grayOf(batch::openImage(inputPath(), kMaxPixels, header)), fit);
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
    HISTSEG_FUZZ_CHECK(batch::startVips("fuzz_image_load"), "libvips did not start");
    // The path first: what exists before the handler is registered is destroyed after
    // it has run.
    inputPath();
    std::atexit(removeInput);
    return true;
  }();
  (void)started;
  writeInput(data, size);

  ImageHeader header;
  vips::VImage decoded;
  try {
    decoded = batch::openImage(inputPath(), kMaxPixels, header);
  } catch (const ImageError& e) {
    HISTSEG_FUZZ_CHECK(std::strlen(e.what()) > 0, "an ImageError without a message");
    return 0;
  }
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

  // A square image is its own centred square: its crop grid is the squash grid.
  static Image squash;
  const bool squashed = gridOf(Fit::Squash, squash);
  if (!decodes) {
    HISTSEG_FUZZ_CHECK(!squashed, "the pixels do not decode, yet the image gave a grid");
    return 0;
  }
  HISTSEG_FUZZ_CHECK(squashed, "the pixels decode, yet no grid");
  const int w = header.width;
  const int h = header.height;
  checkGrid(squash, expectedGrid(gray, w, 0, 0, w, h), "squash", w, h);
  if (w == h) return 0;
  static Image crop;
  HISTSEG_FUZZ_CHECK(gridOf(Fit::Crop, crop), "the pixels decode, yet no crop grid");
  // The largest centred square, its edges rounded down.
  const int side = std::min(w, h);
  const int left = (w - side) / 2;
  const int top = (h - side) / 2;
  const batch::Square s = batch::centredSquare(w, h);
  HISTSEG_FUZZ_CHECK(s.side == side && s.left == left && s.top == top,
                     "the centred square of %d x %d is %d at %d,%d", w, h, s.side, s.left, s.top);
  checkGrid(crop, expectedGrid(gray, w, left, top, side, side), "crop", w, h);
  return 0;
}
