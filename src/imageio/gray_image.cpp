#include "imageio/gray_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <isa-l.h>
#include <png.h>

#include "imageio/area_average.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/level_rows.hpp"
#include "imageio/pnm.hpp"
#include "imageio/text_input.hpp"

namespace histseg::imageio {

using vips::VError;
using vips::VImage;

namespace {

// What the decoders say about the file, per thread. libvips keeps one error buffer
// for all threads, whose text could mix the messages of images failing at the same
// moment: it is never used here, only cleared. Warnings (of libvips and of libpng,
// libtiff, ... under it) arrive through GLib's log in the thread whose call gave
// them, and every pixel here is decoded in the thread that asks for it (regions
// prepared by that thread, no libvips worker threads), so each thread collects its
// own while it reads an image.
struct Messages {
  std::vector<std::string> warnings;  // the first kKeptWarnings, in order
  std::string failure;                // why a decoder of ours failed
};

constexpr std::size_t kKeptWarnings = 32;

thread_local Messages* tMessages = nullptr;

// Collects this thread's messages while it lives (nested ones hide the outer).
class CollectMessages {
 public:
  CollectMessages() : outer_(tMessages) { tMessages = &messages_; }
  ~CollectMessages() { tMessages = outer_; }
  CollectMessages(const CollectMessages&) = delete;
  CollectMessages& operator=(const CollectMessages&) = delete;
  const Messages& messages() const { return messages_; }

 private:
  Messages messages_;
  Messages* outer_;
};

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The "VIPS" domain: kept when a thread collects, never printed.
void keepWarning(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if (tMessages == nullptr || message == nullptr || (level & G_LOG_LEVEL_WARNING) == 0) return;
  if (tMessages->warnings.size() >= kKeptWarnings) return;
  try {
    tMessages->warnings.emplace_back(message);
  } catch (...) {
    // Out of memory: the warning is lost, the decoding goes on.
  }
}

[[noreturn]] void fail(const std::string& message) {
  vips_error_clear();
  throw ImageError(message);
}

// What an opened file hands on to the images made from it: its format, for the
// messages, and the warnings its header gave. libvips opens the file again when the
// pixels are first asked for, and the header gives the same warnings then (an
// unknown TIFF tag, a PNG colour profile it finds odd): those say nothing about the
// pixels. Any other warning while the pixels are decoded is taken as the error it
// signals (a corrupt strip, data that ends early).
struct Source {
  std::string format;
  std::vector<std::string> headerWarnings;
};

constexpr char kSourceKey[] = "histseg-source";

void dropSource(gpointer holder) { delete static_cast<std::shared_ptr<const Source>*>(holder); }

void attachSource(const VImage& image, std::shared_ptr<const Source> source) {
  if (!source) return;
  g_object_set_data_full(G_OBJECT(image.get_image()), kSourceKey,
                         new std::shared_ptr<const Source>(std::move(source)), dropSource);
}

std::shared_ptr<const Source> sourceOf(const VImage& image) {
  const auto* holder = static_cast<const std::shared_ptr<const Source>*>(
      g_object_get_data(G_OBJECT(image.get_image()), kSourceKey));
  return holder != nullptr ? *holder : nullptr;
}

constexpr char kUndecodable[] = "the pixels cannot be decoded: truncated or corrupt file";

std::string formatOf(const Source* source) { return source != nullptr ? source->format : "image"; }

// Throws for the first warning since `checked` that the header did not give.
void checkWarnings(const Source* source, const Messages& messages, std::size_t& checked) {
  for (; checked < messages.warnings.size(); ++checked) {
    const std::string& warning = messages.warnings[checked];
    if (source != nullptr && std::find(source->headerWarnings.begin(), source->headerWarnings.end(),
                                       warning) != source->headerWarnings.end()) {
      continue;
    }
    fail(std::string(kUndecodable) + ": the " + formatOf(source) + " decoder warns: " + warning);
  }
}

// A decoding that libvips reports as failed. The library's own text is not to be
// had safely (see Messages), so a fixed one per format, unless the decoder is one of
// ours and said why.
[[noreturn]] void failDecoding(const Source* source, const Messages& messages) {
  if (!messages.failure.empty()) fail(messages.failure);
  fail(std::string(kUndecodable) + ": damaged or missing " + formatOf(source) + " data");
}

// Reads rows 0 to end - 1 of `image` in this thread, whole rows from the top and
// about a megabyte of pixels a request, and calls use(y, row) for every row (the
// address of its first sample). Whole rows from the top because libvips decodes a
// sequential image from the top anyway, and asked at once for rows far down it
// decodes all the rows before them in one request, in time that grows with the
// square of their number (ten seconds for the middle row of a 1 x 1 048 576 PNG).
// Throws ImageError when the pixels cannot be decoded or a decoder warns.
template <typename Use>
void readRows(const VImage& image, int end, Use&& use) {
  const std::shared_ptr<const Source> source = sourceOf(image);
  const CollectMessages collect;
  std::size_t checked = 0;
  const int width = image.width();
  const int strip = std::clamp((1 << 20) / std::max(width, 1), 1, 256);
  try {
    vips::VRegion region = vips::VRegion::new_from_image(image);
    for (int top = 0; top < end; top += strip) {
      const int rows = std::min(strip, end - top);
      region.prepare(0, top, width, rows);
      checkWarnings(source.get(), collect.messages(), checked);
      for (int y = top; y < top + rows; ++y) {
        use(y, static_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get_region(), 0, y)));
      }
    }
  } catch (const VError&) {
    failDecoding(source.get(), collect.messages());
  }
}

struct Loader {
  const char* name;   // the libvips operation
  const char* label;  // as reported
};
// PBM, PGM and PPM are read by pnm.hpp, JPEG by jpeg.hpp.
constexpr Loader kLoaders[] = {
    {"pngload", "png"},
    {"tiffload", "tiff"},
    {"webpload", "webp"},
};
// Whole slides, taken by their extension (a slide in TIFF is a TIFF to tiffload too).
constexpr Loader kSlideLoader = {"openslideload", "slide"};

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

// libpng reports errors by longjmp; never a message of its own on standard error.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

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
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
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
  VImage image = pnmImage(fd, pnm);
  attachSource(image, std::make_shared<const Source>(Source{pnm.name(), {}}));
  return image;
}

// A JPEG file open as `fd` (taken over): the header, the pixel limit, the layout.
VImage openJpeg(int fd, std::uint64_t maxPixels, ImageHeader& header) {
  header.format = "jpeg";
  VImage image = jpegImage(fd);
  header.width = image.width();
  header.height = image.height();
  header.bands = image.bands();
  header.bits = 8;
  checkPixels(header, maxPixels);
  checkLayout(image);
  attachSource(image, std::make_shared<const Source>(Source{"jpeg", {}}));
  return image;
}

// Rules 1 to 3 for one region, in integers: the first band, or the luma of the first
// three; alpha (the band after them) ignored; 16-bit samples by their high byte.
// libvips' own operations for the same (a band extraction, a shifting cast, a
// matrix product in float, a linear step, a floor and a cast) took 24 ms for a
// 1024 x 1024 colour image, longer than decoding it; this takes about one.
// `Map` turns a sample into 8 bits: as it is, its high byte, or through a window.
template <typename T, typename Map>
void grayRows(VipsRegion* in, VipsRegion* out, Map map) {
  const VipsRect& r = out->valid;
  const int bands = in->im->Bands;
  for (int y = r.top; y < r.top + r.height; ++y) {
    const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, y));
    std::uint8_t* q = reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out, r.left, y));
    if (bands >= 3) {
      for (int x = 0; x < r.width; ++x, p += bands) {
        const std::uint32_t red = map(p[0]), green = map(p[1]), blue = map(p[2]);
        q[x] = static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
      }
    } else {
      for (int x = 0; x < r.width; ++x, p += bands) q[x] = static_cast<std::uint8_t>(map(p[0]));
    }
  }
}

// `b` is the window's table of 16-bit samples, or null for their high byte.
int generateGray(VipsRegion* out, void* sequence, void*, void* b, gboolean*) {
  auto* in = static_cast<VipsRegion*>(sequence);
  if (vips_region_prepare(in, &out->valid) != 0) return -1;
  if (in->im->BandFmt == VIPS_FORMAT_USHORT) {
    if (const auto* table = static_cast<const WindowTable*>(b)) {
      grayRows<std::uint16_t>(in, out, [table](std::uint16_t v) { return (*table)[v]; });
    } else {
      grayRows<std::uint16_t>(in, out, [](std::uint16_t v) { return v >> 8; });
    }
  } else {
    grayRows<std::uint8_t>(in, out, [](std::uint8_t v) { return v; });
  }
  return 0;
}

void dropTable(gpointer table) { delete static_cast<WindowTable*>(table); }

// ---- levelled.png ----

// The file's bytes as libpng hands them over, written to `fd` in large pieces. Never
// throws and never calls back into libpng (which reports by longjmp): a failure is
// kept as `error` (an errno value) for the caller to report once libpng has
// returned, and what follows it is dropped.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }

  void put(const std::uint8_t* data, std::size_t size) {
    if (error_ != 0) return;
    if (buffer_.size() + size > kBuffer) flush();
    if (size >= kBuffer) {
      writeAll(data, size);
    } else if (error_ == 0) {
      buffer_.insert(buffer_.end(), data, data + size);  // within the reserved room
    }
  }

  void flush() {
    if (error_ == 0 && !buffer_.empty()) writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  int error() const { return error_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 18;

  void writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

void sinkPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<FileSink*>(png_get_io_ptr(png))->put(data, length);
}

// The signature and the header of a gray PNG. Each libpng call that may report an
// error is made in a frame of its own with nothing to destroy, where the longjmp
// lands.
bool startGrayPng(png_structp png, png_infop info, int width, int height, int depth) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng's default limit is a million pixels a side; PNG allows 2^31 - 1.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool writePngChunk(png_structp png, const char* name, const std::uint8_t* data, std::size_t size) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
  return true;
}

// The image data of a PNG, compressed as one zlib stream by ISA-L's deflate at its
// level 1, and handed out in pieces of kPiece bytes (each becomes an IDAT chunk).
// zlib, the compressor libpng has built in, took 3 ms for a 1024 x 1024 class map
// at its fastest settings (level 1, run-length strategy), about as long as all the
// rest of the image's analysis and files; ISA-L takes under a millisecond for a
// file of the same size.
class Deflater {
 public:
  Deflater()
      // Both buffers are written before they are read (ISA-L clears what it needs
      // of its level buffer itself): left unset, where zeroing them took as long as
      // levelling the rows of a 1024 x 1024 image.
      : stream_(std::make_unique<isal_zstream>()),
        levelBuffer_(new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]),
        out_(new std::uint8_t[kPiece]) {
    isal_deflate_init(stream_.get());
    stream_->level = 1;
    stream_->level_buf = levelBuffer_.get();
    stream_->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream_->gzip_flag = IGZIP_ZLIB;
    stream_->flush = NO_FLUSH;
  }

  // Compresses `size` bytes (the last of the stream when `last`), calling
  // emit(data, size) for every full piece and, when `last`, for the rest. False when
  // the compressor fails or emit returns false.
  template <typename Emit>
  bool add(const std::uint8_t* data, std::size_t size, bool last, Emit&& emit) {
    isal_zstream& s = *stream_;
    s.next_in = const_cast<std::uint8_t*>(data);
    s.avail_in = static_cast<std::uint32_t>(size);
    s.end_of_stream = last ? 1 : 0;
    for (;;) {
      s.next_out = out_.get() + used_;
      s.avail_out = static_cast<std::uint32_t>(kPiece - used_);
      if (isal_deflate(&s) != COMP_OK) return false;
      used_ = kPiece - s.avail_out;
      const bool done = last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0;
      if (used_ == kPiece || (done && last && used_ > 0)) {
        if (!emit(out_.get(), used_)) return false;
        used_ = 0;
      }
      if (done) return true;
    }
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 18;

  std::unique_ptr<isal_zstream> stream_;
  std::unique_ptr<std::uint8_t[]> levelBuffer_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t used_ = 0;
};

// The file as it is named in its result folder: the path written is a temporary's.
constexpr char kLevelledPngName[] = "levelled.png";

[[noreturn]] void failWriting(const std::string& reason) {
  fail(std::string(kLevelledPngName) + " could not be written: " + reason);
}

}  // namespace

void reportDecodeFailure(const std::string& message) {
  if (tMessages != nullptr && tMessages->failure.empty()) tMessages->failure = message;
}

bool startVips(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  // Only the loaders named in kLoaders and kSlideLoader are ever called; the rest
  // stay blocked.
  vips_block_untrusted_set(TRUE);
  // By its type's name: libvips finds no nickname here.
  vips_operation_block_set("VipsForeignLoadOpenslideFile", FALSE);
  // What libvips and the GLib under it would print on standard error: a failure is
  // reported with its image, and nothing else of theirs is meant for the user.
  // libvips' warnings (its own and those of the libraries it decodes with) go to
  // the thread that collects them.
  const auto levels =
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
  g_log_set_handler("VIPS", levels, keepWarning, nullptr);
  for (const char* domain : {"GLib", "GLib-GObject"}) {
    g_log_set_handler(domain, levels, dropMessage, nullptr);
  }
  return true;
}

void stopVips() { vips_shutdown(); }

const char* vipsVersion() { return vips_version_string(); }

ThreadRelease::~ThreadRelease() { vips_thread_shutdown(); }

void clearLibraryErrors() { vips_error_clear(); }

namespace {

// Why the header of a file in `format` cannot be read. A WebP file says its own
// length (RIFF's chunk size, after the first 8 bytes), and its decoder refuses one
// cut short before it reads a pixel: said as what it is.
std::string unreadableHeader(const std::string& format, const unsigned char* magic,
                             ssize_t got, off_t fileSize) {
  if (format == "webp" && got >= 8) {
    const std::uint64_t declared = 8 + (std::uint64_t{magic[4]} | std::uint64_t{magic[5]} << 8 |
                                        std::uint64_t{magic[6]} << 16 | std::uint64_t{magic[7]} << 24);
    if (static_cast<std::uint64_t>(fileSize) < declared) {
      return "truncated webp file: its header declares " + std::to_string(declared) +
             " bytes, the file holds " + std::to_string(fileSize);
    }
  }
  return "corrupt " + format + " file: the header cannot be read";
}

}  // namespace

namespace {

constexpr const char* kSlideExtensions[] = {".svs", ".ndpi", ".mrxs", ".scn",
                                            ".vms", ".vmu",  ".bif",  ".svslide"};

// A pixel coarser than this is a print or screen resolution (72 to 1000 dpi), which
// editors record by default, not the size of a pixel on a slide.
constexpr double kLargestPixelSize = 25.0;  // micrometres

// The loader `name` on `path`, header only: the pixels are decoded when read, top to
// bottom. The strictest setting: the decoders' warnings (a JPEG whose data ends
// early, ...) fail the read as errors do. `level` is a slide's level, a TIFF's page.
VImage callLoader(const char* name, const std::string& path, int level) {
  VipsImage* out = nullptr;
  const bool slide = std::strcmp(name, "openslideload") == 0;
  const int failed =
      slide ? vips_call(name, path.c_str(), &out, "level", level, "access",
                        VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING, nullptr)
      : level > 0 ? vips_call(name, path.c_str(), &out, "page", level, "access",
                              VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING, nullptr)
                  : vips_call(name, path.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL,
                              "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
  if (failed != 0) throw VError();
  return VImage(out);
}

std::optional<double> numberField(const VImage& image, const std::string& name) {
  const char* text = nullptr;
  if (vips_image_get_typeof(image.get_image(), name.c_str()) == 0 ||
      vips_image_get_string(image.get_image(), name.c_str(), &text) != 0 || text == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The levels a file holds and the side of a pixel of the level opened, as its
// header records them.
void readLevels(const VImage& image, bool slide, ImageHeader& header) {
  if (slide) {
    header.levels = static_cast<int>(numberField(image, "openslide.level-count").value_or(1));
    const auto mpp = numberField(image, "openslide.mpp-x");
    const auto downsample = numberField(
        image, "openslide.level[" + std::to_string(header.level) + "].downsample");
    if (mpp && *mpp > 0) header.pixelSize = *mpp * downsample.value_or(1.0);
    return;
  }
  header.levels = std::max(1, vips_image_get_n_pages(image.get_image()));
  // libvips gives the resolution in pixels a millimetre, 1 when the file has none.
  if (vips_image_get_typeof(image.get_image(), "resolution-unit") != 0 && image.xres() > 0) {
    const double micrometres = 1000.0 / image.xres();
    if (micrometres <= kLargestPixelSize) header.pixelSize = micrometres;
  }
}

[[noreturn]] void failLevel(int level, const ImageHeader& header) {
  fail("no level " + std::to_string(level) + ": the " + header.format + " file holds " +
       (header.levels == 1 ? std::string("only level 0")
                           : "levels 0 to " + std::to_string(header.levels - 1)));
}

// The loader's image of `path` at `level`, its header in `header`. A level is a page
// of a TIFF smaller than the full resolution, or one of a slide's.
VImage openLevel(const Loader& loader, const std::string& path, int level, ImageHeader& header,
                 const std::string& unreadable) {
  const bool slide = std::strcmp(loader.name, "openslideload") == 0;
  const bool paged = slide || std::strcmp(loader.name, "tiffload") == 0;
  VImage image;
  try {
    image = callLoader(loader.name, path, 0);
  } catch (const VError&) {
    fail(unreadable);
  }
  readLevels(image, slide, header);
  if (level == 0) return image;
  if (!paged || level >= header.levels) failLevel(level, header);
  const int fullWidth = image.width(), fullHeight = image.height();
  try {
    image = callLoader(loader.name, path, level);
  } catch (const VError&) {
    fail(unreadable);
  }
  if (!slide && image.width() >= fullWidth && image.height() >= fullHeight) {
    fail("no level " + std::to_string(level) + ": page " + std::to_string(level) +
         " of the tiff file is no smaller than the full resolution");
  }
  header.level = level;
  header.pixelSize.reset();
  readLevels(image, slide, header);
  return image;
}

}  // namespace

bool isSlideFile(const std::string& path) {
  const std::string extension = lowerExtension(path);
  return std::any_of(std::begin(kSlideExtensions), std::end(kSlideExtensions),
                     [&](const char* e) { return extension == e; });
}

VImage openImage(const std::string& path, std::uint64_t maxPixels, ImageHeader& header,
                 int level) {
  // The file itself first, so that "missing" or "not a file" is said as such.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size == 0) {
    ::close(fd);
    fail("empty file");
  }
  unsigned char magic[12] = {};
  const ssize_t got = regular ? ::pread(fd, magic, sizeof magic, 0) : 0;
  const bool slide = isSlideFile(path);
  if (!slide && level > 0 && got >= 2 && (hasPnmMagic(magic) || hasJpegMagic(magic, static_cast<std::size_t>(got)))) {
    ::close(fd);
    header.format = hasPnmMagic(magic) ? "ppm" : "jpeg";
    failLevel(level, header);
  }
  if (!slide && got >= 2 && hasPnmMagic(magic)) return openPnm(fd, maxPixels, header);
  if (!slide && hasJpegMagic(magic, got > 0 ? static_cast<std::size_t>(got) : 0)) {
    return openJpeg(fd, maxPixels, header);
  }
  ::close(fd);
  if (!regular) fail("not a regular file");

  const CollectMessages collect;
  const Loader* loader = slide ? &kSlideLoader : nullptr;
  for (const Loader& l : kLoaders) {
    if (loader == nullptr && vips_foreign_is_a(l.name, path.c_str())) loader = &l;
  }
  if (slide && !vips_foreign_is_a(kSlideLoader.name, path.c_str())) {
    fail("not a slide OpenSlide can read");
  }
  if (loader == nullptr) {
    if (const char* format = formatByMagic(magic, got > 0 ? static_cast<std::size_t>(got) : 0)) {
      fail(unreadableHeader(format, magic, got, st.st_size));
    }
    fail("unsupported format: not a PNG, JPEG, TIFF, WebP or PGM/PPM file (text images "
         "need the .txt extension)");
  }
  header.format = loader->label;
  VImage image =
      openLevel(*loader, path, level, header, unreadableHeader(header.format, magic, got, st.st_size));
  header.width = image.width();
  header.height = image.height();
  header.bands = image.bands();
  header.bits = bitsOf(image.format());
  checkPixels(header, maxPixels);
  checkLayout(image);
  attachSource(image, std::make_shared<const Source>(
                          Source{header.format, collect.messages().warnings}));
  return image;
}

namespace {

// Rules 1 to 3, 16-bit samples through `table` (taken over) or by their high byte.
VImage grayThrough(const VImage& image, std::unique_ptr<WindowTable> owned) {
  checkLayout(image);
  if (image.bands() == 1 && image.format() == VIPS_FORMAT_UCHAR) return image;
  VipsImage* const in = image.get_image();
  VipsImage* out = vips_image_new();
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0) {
    g_object_unref(out);
    fail("the image cannot be set up for reading");
  }
  out->Bands = 1;
  out->BandFmt = VIPS_FORMAT_UCHAR;
  out->Type = VIPS_INTERPRETATION_B_W;
  // The output reads the input: it keeps it alive.
  g_object_set_data_full(G_OBJECT(out), "histseg-gray-input", g_object_ref(in), g_object_unref);
  // The output holds the window's table as long as it lives.
  if (owned) g_object_set_data_full(G_OBJECT(out), "histseg-window", owned.get(), dropTable);
  WindowTable* const lookup = owned.release();
  if (vips_image_generate(out, vips_start_one, generateGray, vips_stop_one, in, lookup) != 0) {
    g_object_unref(out);
    fail("the image cannot be set up for reading");
  }
  VImage gray(out);
  attachSource(gray, sourceOf(image));
  return gray;
}

}  // namespace

VImage grayOf(const VImage& image) { return grayThrough(image, nullptr); }

void keepSource(const VImage& image, const VImage& derived) {
  attachSource(derived, sourceOf(image));
}

VImage grayOf(const VImage& image, const SampleWindow& window) {
  if (image.format() != VIPS_FORMAT_USHORT) return grayOf(image);
  auto table = std::make_unique<WindowTable>();
  for (std::uint32_t v = 0; v < table->size(); ++v) (*table)[v] = windowGray(v, window);
  return grayThrough(image, std::move(table));
}

namespace {

// The warnings both files' headers gave, for an image made of the two.
std::shared_ptr<const Source> bothSources(const VImage& a, const VImage& b) {
  const auto sa = sourceOf(a), sb = sourceOf(b);
  if (!sa || !sb) return sa ? sa : sb;
  auto both = std::make_shared<Source>(*sa);
  both->headerWarnings.insert(both->headerWarnings.end(), sb->headerWarnings.begin(),
                              sb->headerWarnings.end());
  return both;
}

// `image` with the mask as one more band after its own, so that both are read in one
// pass, row for row.
VImage withMask(const VImage& image, const VImage& mask) {
  VImage joined;
  try {
    const VImage m = image.format() == VIPS_FORMAT_USHORT ? mask.cast(VIPS_FORMAT_USHORT) : mask;
    joined = image.bandjoin(m);
  } catch (const VError&) {
    fail("the image and its mask cannot be read together");
  }
  attachSource(joined, bothSources(image, mask));
  return joined;
}

}  // namespace

VImage openMask(const std::string& path, int width, int height, std::uint64_t maxPixels) {
  ImageHeader header;
  VImage gray;
  try {
    gray = grayOf(openImage(path, maxPixels, header));
  } catch (const ImageError& e) {
    fail(std::string("mask: ") + e.what());
  }
  if (header.width != width || header.height != height) {
    fail("mask: " + path + " is " + std::to_string(header.width) + " x " +
         std::to_string(header.height) + ", the image " + std::to_string(width) + " x " +
         std::to_string(height));
  }
  return gray;
}

GrayCounts countGrays(const VImage& gray, const VImage* mask, const Square& region) {
  const bool whole = region.side == 0;
  const int left = whole ? 0 : region.left, top = whole ? 0 : region.top;
  const int width = whole ? gray.width() : region.side;
  const int height = whole ? gray.height() : region.side;
  GrayCounts out;
  if (mask == nullptr) {
    // Four tables in turn: neighbours mostly share a gray, and one table would have
    // each count wait for the one before.
    std::array<std::array<std::uint64_t, kLevels>, 4> part{};
    readRows(gray, top + height, [&](int y, const std::uint8_t* row) {
      if (y < top) return;
      int x = left;
      for (; x + 4 <= left + width; x += 4) {
        ++part[0][row[x]];
        ++part[1][row[x + 1]];
        ++part[2][row[x + 2]];
        ++part[3][row[x + 3]];
      }
      for (; x < left + width; ++x) ++part[0][row[x]];
    });
    for (std::size_t g = 0; g < out.counts.size(); ++g) {
      out.counts[g] = part[0][g] + part[1][g] + part[2][g] + part[3][g];
    }
    out.counted = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return out;
  }
  readRows(withMask(gray, *mask), top + height, [&](int y, const std::uint8_t* row) {
    if (y < top) return;
    for (int x = left; x < left + width; ++x) {
      if (row[2 * x + 1] != 0) {
        ++out.counts[row[2 * x]];
        ++out.counted;
      } else {
        ++out.masked;
      }
    }
  });
  return out;
}

std::unique_ptr<std::array<std::uint64_t, 65536>> sampleCounts(const VImage& image,
                                                              const VImage* mask) {
  auto counts = std::make_unique<std::array<std::uint64_t, 65536>>();
  if (image.format() != VIPS_FORMAT_USHORT) fail("the image has no 16-bit samples to window");
  const int bands = image.bands();
  const int colours = bands >= 3 ? 3 : 1;  // alpha, the band after them, is left out
  const VImage source = mask != nullptr ? withMask(image, *mask) : image;
  const int stride = bands + (mask != nullptr ? 1 : 0);
  const int width = image.width();
  readRows(source, image.height(), [&](int, const std::uint8_t* bytes) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(bytes);
    if (stride == 1) {  // one band, no mask: the common case, kept free of the tests below
      for (int x = 0; x < width; ++x) ++(*counts)[row[x]];
      return;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint16_t* p = row + static_cast<std::ptrdiff_t>(x) * stride;
      if (mask != nullptr && p[bands] == 0) continue;
      for (int b = 0; b < colours; ++b) ++(*counts)[p[b]];
    }
  });
  return counts;
}

namespace {

// The picture's side for an image side of `side` when the long side `longSide`
// becomes `maxSide`.
int pictureSide(int side, int longSide, int maxSide) {
  if (longSide <= maxSide) return side;
  const double exact = static_cast<double>(side) * maxSide / longSide;
  return std::max(1, static_cast<int>(std::llround(exact)));
}

// The first image row (or column) of picture row k when n image rows make m.
int spanStart(int k, int n, int m) {
  return static_cast<int>(static_cast<std::int64_t>(k) * n / m);
}

}  // namespace

GrayPicture grayPicture(const VImage& gray, const VImage* mask, int maxSide) {
  const int width = gray.width(), height = gray.height();
  const int longSide = std::max(width, height);
  GrayPicture p;
  p.width = pictureSide(width, longSide, maxSide);
  p.height = pictureSide(height, longSide, maxSide);
  const auto area = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  p.averaged.assign(area, 0);
  p.nearest.assign(area, 0);
  // Per picture column: its first image column, and the image column at its centre.
  std::vector<int> firstColumn(static_cast<std::size_t>(p.width) + 1), centreColumn(p.width);
  for (int i = 0; i <= p.width; ++i) firstColumn[i] = spanStart(i, width, p.width);
  for (int i = 0; i < p.width; ++i) {
    centreColumn[i] = static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * width / (2 * p.width));
  }
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(p.width), 0);
  const int stride = mask != nullptr ? 2 : 1;
  int row = 0;  // the picture row the image rows now fall in
  const auto flush = [&] {
    const std::uint64_t rows = static_cast<std::uint64_t>(spanStart(row + 1, height, p.height) -
                                                          spanStart(row, height, p.height));
    for (int i = 0; i < p.width; ++i) {
      const std::uint64_t n = rows * static_cast<std::uint64_t>(firstColumn[i + 1] - firstColumn[i]);
      p.averaged[static_cast<std::size_t>(row) * p.width + i] =
          static_cast<std::uint8_t>((2 * sums[i] + n) / (2 * n));
      sums[i] = 0;
    }
  };
  const auto use = [&](int y, const std::uint8_t* pixels) {
    while (y >= spanStart(row + 1, height, p.height)) {
      flush();
      ++row;
    }
    for (int i = 0; i < p.width; ++i) {
      std::uint64_t sum = 0;
      for (int x = firstColumn[i]; x < firstColumn[i + 1]; ++x) sum += pixels[stride * x];
      sums[i] += sum;
    }
    // The spans start at rounded-down positions, so the row at a picture row's centre
    // can lie in the next span; the span's own last row stands in for it then, or no
    // row of the span would be taken and the picture row would stay 0.
    const int centreRow = std::min(
        static_cast<int>((2 * static_cast<std::int64_t>(row) + 1) * height / (2 * p.height)),
        spanStart(row + 1, height, p.height) - 1);
    if (y != centreRow) return;
    for (int i = 0; i < p.width; ++i) {
      const std::uint8_t* at = pixels + stride * centreColumn[i];
      p.nearest[static_cast<std::size_t>(row) * p.width + i] =
          mask != nullptr && at[1] == 0 ? 0 : at[0];
    }
  };
  readRows(mask != nullptr ? withMask(gray, *mask) : gray, height, use);
  flush();
  return p;
}

VImage maskedGray(const VImage& gray, const VImage& mask) {
  VImage out;
  try {
    const VImage zero = gray.new_from_image(std::vector<double>{0.0});
    out = mask.ifthenelse(gray, zero);
  } catch (const VError&) {
    fail("the image and its mask cannot be read together");
  }
  attachSource(out, bothSources(gray, mask));
  return out;
}

const char* fitName(Fit fit) { return fit == Fit::Crop ? "crop" : "squash"; }

std::optional<Fit> fitFromName(std::string_view name) {
  if (name == "squash") return Fit::Squash;
  if (name == "crop") return Fit::Crop;
  return std::nullopt;
}

Square centredSquare(int width, int height) {
  Square s;
  s.side = std::min(width, height);
  s.left = (width - s.side) / 2;
  s.top = (height - s.side) / 2;
  return s;
}

VImage decodedInMemory(const VImage& image) {
  const int width = image.width();
  const int height = image.height();
  VImage memory(vips_image_new_memory());
  VipsImage* const out = memory.get_image();
  vips_image_init_fields(out, width, height, image.bands(), image.format(), VIPS_CODING_NONE,
                         image.interpretation(), 1.0, 1.0);
  // Row by row in this thread (libvips' own copy would decode in a worker thread,
  // whose warnings this one would not see).
  bool written = true;
  readRows(image, height, [&](int y, const std::uint8_t* row) {
    if (written && vips_image_write_line(out, y, const_cast<VipsPel*>(row)) != 0) written = false;
  });
  if (!written) fail("not enough memory for the image's " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
  attachSource(memory, sourceOf(image));
  return memory;
}

void decodeGrayInto(const VImage& gray, std::uint8_t* out) {
  if (gray.bands() != 1 || gray.format() != VIPS_FORMAT_UCHAR) fail("not a gray image");
  const auto width = static_cast<std::size_t>(gray.width());
  readRows(gray, gray.height(), [&](int y, const std::uint8_t* row) {
    std::memcpy(out + static_cast<std::size_t>(y) * width, row, width);
  });
}

bool samplesFitInMemory(const VImage& image) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(image.width()) *
                              static_cast<std::uint64_t>(image.height()) *
                              static_cast<std::uint64_t>(image.bands()) *
                              static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
  return bytes <= kInMemorySampleBytes;
}

SampleWindow resolvedWindow(const VImage& image, const VImage* mask, const SampleWindow& window) {
  SampleWindow resolved = window;
  if (image.format() != VIPS_FORMAT_USHORT) return resolved;
  if (window.kind != SampleWindow::Kind::Auto && window.kind != SampleWindow::Kind::Full) {
    return resolved;
  }
  if (!resolveWindow(*sampleCounts(image, mask), resolved)) fail("no pixel inside the mask");
  return resolved;
}

VImage gridImage(const Image& grid) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPixelCount);
  for (const ImageRow& row : grid) {
    for (const std::int32_t v : row) bytes.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
  }
  VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), kImageCols,
                                                     kImageRows, 1, VIPS_FORMAT_UCHAR);
  if (image == nullptr) fail("not enough memory for the grid's image");
  return VImage(image);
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
  AreaAverage average(areaWidth, areaHeight);
  // The rows above the square are read too (see readRows).
  readRows(gray, area.top + areaHeight, [&](int y, const std::uint8_t* row) {
    if (y >= area.top) average.addRow(row + area.left);
  });
  return average.result();
}

namespace {

// Every level as the bytes of a sample (16-bit samples are big-endian).
struct LevelBytes {
  std::array<std::uint8_t, kLevels> high{}, low{};
};

LevelBytes levelBytes(const LevelTable& levels) {
  LevelBytes bytes;
  for (int g = 0; g < kLevels; ++g) {
    const std::int32_t v = std::clamp<std::int32_t>(levels[static_cast<std::size_t>(g)], 0, 65535);
    bytes.high[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(v >> 8);
    bytes.low[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(v & 0xFF);
  }
  return bytes;
}

// How the rows of one image are levelled (see level_rows.hpp): the way is chosen
// once per image.
struct RowLeveller {
  LevelBytes bytes;
  bool wide;
  bool permute = detail::bytePermutes();
  detail::LevelRuns runs = detail::levelRuns(bytes.low.data());

  void operator()(const std::uint8_t* grays, int width, std::uint8_t* above,
                  std::uint8_t* out) const {
    if (wide) {
      detail::levelRowWide(grays, width, bytes.high.data(), bytes.low.data(), above, out);
    } else if (permute) {
      detail::levelRowByPermute(grays, width, bytes.low.data(), above, out);
    } else if (runs.count <= detail::LevelRuns::kMax) {
      detail::levelRowByRuns(grays, width, runs, bytes.low.data(), above, out);
    } else {
      detail::levelRow(grays, width, bytes.low.data(), above, out);
    }
  }
};

}  // namespace

void writeLevelledPng(const VImage& gray, const LevelTable& levels, const std::string& path) {
  const std::int32_t top = *std::max_element(levels.begin(), levels.end());
  const bool wide = top > 255;
  const int width = gray.width();
  const int height = gray.height();
  const RowLeveller level{levelBytes(levels), wide};

  // A new file only: on failure it is removed, and so must be one of ours.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) failWriting(std::strerror(errno));
  FileSink sink(fd);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Whatever fails, the file goes: no half-written levelled.png.
  const auto abandon = [&](const std::string& reason) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    ::close(fd);
    ::unlink(path.c_str());
    failWriting(reason);
  };
  const auto sinkReason = [&](const char* otherwise) {
    return sink.error() != 0 ? std::string(std::strerror(sink.error())) : std::string(otherwise);
  };
  if (info == nullptr) abandon("out of memory");
  png_set_write_fn(png, &sink, sinkPng, nullptr);
  if (!startGrayPng(png, info, width, height, wide ? 16 : 8) || sink.error() != 0) {
    abandon(sinkReason("the PNG header was refused"));
  }

  // Rows filtered by "up" (each byte less the byte above it, the first row less
  // zeros): a class map's rows mostly repeat the row above, which leaves runs of
  // zeros for the compressor. They are compressed a few hundred kilobytes at a time.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (wide ? 2 : 1);
  std::vector<std::uint8_t> above(rowBytes, 0);
  constexpr std::size_t kPending = std::size_t{1} << 18;
  const std::size_t room = std::max(kPending, rowBytes + 1) + rowBytes + 1;
  const std::unique_ptr<std::uint8_t[]> pending(new std::uint8_t[room]);
  std::size_t used = 0;
  Deflater deflater;
  bool compressed = true;
  const auto emit = [&](const std::uint8_t* data, std::size_t size) {
    return writePngChunk(png, "IDAT", data, size) && sink.error() == 0;
  };
  try {
    readRows(gray, height, [&](int, const std::uint8_t* grays) {
      if (!compressed) return;
      std::uint8_t* out = pending.get() + used;
      *out++ = 2;  // the "up" filter
      level(grays, width, above.data(), out);
      used += 1 + rowBytes;
      if (used >= kPending) {
        compressed = deflater.add(pending.get(), used, false, emit);
        used = 0;
      }
    });
  } catch (const ImageError& e) {
    // Only a streamed image is decoded here; one in memory cannot fail.
    png_destroy_write_struct(&png, &info);
    ::close(fd);
    ::unlink(path.c_str());
    fail(std::string("the image could not be read again for ") + kLevelledPngName + ": " +
         e.what());
  }
  if (compressed) compressed = deflater.add(pending.get(), used, true, emit);
  if (!compressed) abandon(sinkReason("the image data could not be compressed"));
  if (!writePngChunk(png, "IEND", nullptr, 0)) abandon("the PNG encoder failed");
  sink.flush();
  if (sink.error() != 0) abandon(std::strerror(sink.error()));
  png_destroy_write_struct(&png, &info);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    failWriting(std::strerror(error));
  }
}

namespace {

// libvips' worker threads for the writers of tiled pyramids: the rest of the image
// library reads in the calling thread and keeps libvips at one worker, but a pyramid
// of billions of pixels is compressed tile by tile, and one thread would take most
// of a slide's time. The first writer raises the count, the last puts it back.
class WriterThreads {
 public:
  WriterThreads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (writers_++ == 0) {
      before_ = vips_concurrency_get();
      const unsigned cores = std::thread::hardware_concurrency();
      vips_concurrency_set(std::max<int>(before_, static_cast<int>(std::min(cores, 8u))));
    }
  }
  ~WriterThreads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--writers_ == 0) vips_concurrency_set(before_);
  }
  WriterThreads(const WriterThreads&) = delete;
  WriterThreads& operator=(const WriterThreads&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int writers_ = 0;
  static inline int before_ = 1;
};

}  // namespace

void writeLevelledTiff(const VImage& gray, const LevelTable& levels, const std::string& path) {
  const WriterThreads threads;
  const bool wide = *std::max_element(levels.begin(), levels.end()) > 255;
  const auto failTiff = [&](const std::string& reason) {
    ::unlink(path.c_str());
    fail(std::string("levelled.tif could not be written: ") + reason);
  };
  // A new file only: on failure it is removed, and so must be one of ours.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail(std::string("levelled.tif could not be written: ") + std::strerror(errno));
  ::close(fd);
  try {
    std::vector<double> table(kLevels);
    for (int g = 0; g < kLevels; ++g) {
      table[static_cast<std::size_t>(g)] =
          std::clamp<std::int32_t>(levels[static_cast<std::size_t>(g)], 0, 65535);
    }
    const VImage lut = VImage::new_from_memory(table.data(), table.size() * sizeof(double),
                                               kLevels, 1, 1, VIPS_FORMAT_DOUBLE)
                           .cast(wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    const VImage levelled = gray.maplut(lut);
    levelled.tiffsave(path.c_str(), VImage::option()
                                        ->set("tile", true)
                                        ->set("tile_width", 512)
                                        ->set("tile_height", 512)
                                        ->set("pyramid", true)
                                        ->set("bigtiff", true)
                                        ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                        ->set("region_shrink", VIPS_REGION_SHRINK_NEAREST)
                                        // The input's description (a scanner's, with
                                        // its magnification) is not the class map's;
                                        // its resolution stays.
                                        ->set("strip", true));
  } catch (const VError&) {
    failTiff("the image could not be read again or the file not written");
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

}  // namespace histseg::imageio
