/*
 * Opens PNM images (P1 to P6) as libvips images whose pixels are decoded on request. readPnmHeader
 * parses the fields and finds where the raster starts; pnmImage then checks that the file holds
 * enough data, by a full parse when it is plain and by its size when it is binary, and hands a
 * PnmSource to the image. From then on libvips calls generate, which locks the source and fills
 * the region asked for. Binary rows are read at computed offsets; plain rows have no fixed length,
 * so they are parsed onward from a shared cursor or from a checkpoint noted during the first
 * parse. Failures while opening are thrown as ImageError, those while decoding are reported and
 * returned as -1.
 */
#include "imageio/pnm.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <exception>
#include <string>
#include <vector>

#include "imageio/gray_image.hpp"

namespace histseg::imageio {

namespace {

constexpr int kMaxSide = VIPS_MAX_COORD;
constexpr int kMaxMaxval = 65535;

// The -1 that FileBytes::at gives is neither a space nor a digit, so the loops that skip or gather
// bytes stop at the end of the file by themselves.
bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// The bytes of a file by position, read through a window of 64 KB.
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}

  // The byte at `pos`, or -1 past the end of the file or when it cannot be read
  // (error() then tells why).
  int at(std::uint64_t pos) {
    // The subtraction is unsigned, so a position before the window wraps to a huge number and
    // refills too: with start_ at 65536, position 10 is far above size_.
    if (pos - start_ >= size_ && !fill(pos)) return -1;
    return buffer_[static_cast<std::size_t>(pos - start_)];
  }

  int error() const { return error_; }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 16;

  // The window starts at `pos` itself, so stepping back even one byte before it costs a new read.
  // After a failure or at the end size_ is 0, and the next at() tries again; error_ is not cleared
  // by a later read that works.
  bool fill(std::uint64_t pos) {
    buffer_.resize(kWindow);
    ssize_t n = 0;
    do {
      n = ::pread(fd_, buffer_.data(), kWindow, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = errno;
      n = 0;
    }
    start_ = pos;
    size_ = static_cast<std::size_t>(n);
    return n > 0;
  }

  int fd_;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
  int error_ = 0;
};

// Reads `size` bytes at `offset`; false when the file ends before them or cannot be
// read.
bool readAt(int fd, std::uint64_t offset, std::size_t size, unsigned char* out) {
  while (size > 0) {
    // pread may give fewer bytes than asked for, so the loop goes on from where it stopped. A
    // result of 0 is the end of the file, and what was read so far stays in `out`.
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class HeaderReader {
 public:
  // `name` is kept as a pointer and must outlive the reader; PnmHeader::name() returns string
  // literals, which do.
  HeaderReader(int fd, const char* name) : bytes_(fd), name_(name) {}

  // Whitespace and comments before a field: at least one of either.
  void separator(const char* field) {
    bool any = false;
    for (;;) {
      int c = bytes_.at(pos_);
      // The comment's text is skipped up to its line end, which then counts as the whitespace
      // below. So "P5#note" and a newline before the width passes without any other space.
      if (c == '#') {
        while (c >= 0 && c != '\n' && c != '\r') c = bytes_.at(++pos_);
      }
      if (c < 0) endsBefore(field);
      if (!isSpace(c)) break;
      ++pos_;
      any = true;
    }
    if (!any) corrupt(std::string("no space before the ") + field);
  }

  // A decimal field; values past 2^40 are kept at 2^40 (all of them too large).
  std::uint64_t number(const char* field) {
    // At least one digit is required, so a missing field is never taken for 0.
    if (!isDigit(bytes_.at(pos_))) corrupt(std::string("the ") + field + " is not a number");
    std::uint64_t value = 0;
    for (int c = bytes_.at(pos_); isDigit(c); c = bytes_.at(++pos_)) {
      // Capping at each digit keeps value * 10 + 9 far below 2^64, however many digits the file
      // has.
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'),
                                      std::uint64_t{1} << 40);
    }
    return value;
  }

  // The one whitespace byte after the last field; at the end of the file the pixels
  // are missing, which the size check then says.
  void lastSpace(const char* field) {
    // Exactly one byte is taken, because in a binary file the next one may be a sample that looks
    // like whitespace: a gray value of 10 is the byte of a newline.
    const int c = bytes_.at(pos_);
    if (c < 0 && bytes_.error() == 0) return;
    if (c < 0) endsBefore("pixels");
    if (!isSpace(c)) corrupt(std::string("no space after the ") + field);
    ++pos_;
  }

  std::uint64_t pos() const { return pos_; }

  [[noreturn]] void corrupt(const std::string& what) const {
    throw ImageError(std::string("corrupt ") + name_ + " file: " + what);
  }

 private:
  // A failed read and a short file both show as -1; error() tells them apart, so an I/O error is
  // not called corruption.
  [[noreturn]] void endsBefore(const char* field) const {
    if (bytes_.error() != 0)
      throw ImageError(std::string("cannot read: ") + std::strerror(bytes_.error()));
    corrupt(std::string("the header ends before the ") + field);
  }

  FileBytes bytes_;
  const char* name_;
  // The header fields start after the two magic bytes.
  std::uint64_t pos_ = 2;
};

int checkedSide(HeaderReader& reader, const PnmHeader& header, const char* field) {
  reader.separator(field);
  const std::uint64_t v = reader.number(field);
  // Zero is refused here because scanPlain and decodeBinary later divide by the length of a row.
  if (v == 0) reader.corrupt(std::string("a ") + field + " of 0");
  if (v > static_cast<std::uint64_t>(kMaxSide)) {
    throw ImageError(std::string("unsupported ") + header.name() + " file: a " + field + " of " +
                     (v >= (std::uint64_t{1} << 40) ? "more than 2^40" : decimal(v)) +
                     " (sides up to " + decimal(kMaxSide) + " pixels are read)");
  }
  return static_cast<int>(v);
}

// What reading one plain sample found.
enum class Sample { Ok, End, NotANumber, AboveMaxval };

// Reads the plain sample at `pos` (whitespace first), leaves `pos` after it.
Sample plainSample(FileBytes& bytes, std::uint64_t& pos, const PnmHeader& h, std::uint32_t& value) {
  int c = bytes.at(pos);
  while (isSpace(c)) c = bytes.at(++pos);
  if (c < 0) return Sample::End;
  // A bitmap sample is one character and needs no space after it: "0110" is four samples.
  if (h.bitmap()) {
    if (c != '0' && c != '1') return Sample::NotANumber;
    ++pos;
    // In a bitmap 1 is black, so it becomes 0 and a 0 becomes 255.
    value = c == '1' ? 0 : 255;
    return Sample::Ok;
  }
  if (!isDigit(c)) return Sample::NotANumber;
  std::uint32_t v = 0;
  for (; isDigit(c); c = bytes.at(++pos)) {
    // The cap of 2^20 lies above the largest maxval, 65535, so a capped value still ends as
    // AboveMaxval, and the product stays within 32 bits.
    v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), 1u << 20);
  }
  // Set before the comparison, so that plainFailure can quote a value that is too large. With a
  // maxval of 255, "300" gives AboveMaxval and 300.
  value = v;
  return v > static_cast<std::uint32_t>(h.maxval) ? Sample::AboveMaxval : Sample::Ok;
}

// `index` counts from 0, so it is also the number of samples read before the failing one: messages
// name sample index + 1, and a truncated file holds `index` samples.
std::string plainFailure(Sample s, const PnmHeader& h, std::uint64_t index, std::uint32_t value,
                         const FileBytes& bytes) {
  const std::string n = "sample " + decimal(index + 1);
  switch (s) {
    case Sample::End: {
      if (bytes.error() != 0) return std::string("cannot read: ") + std::strerror(bytes.error());
      std::string size = decimal(static_cast<std::uint64_t>(h.width)) + " x " +
                         decimal(static_cast<std::uint64_t>(h.height));
      if (h.bands > 1) size += " x " + decimal(static_cast<std::uint64_t>(h.bands));
      const std::uint64_t all = static_cast<std::uint64_t>(h.width) *
                                static_cast<std::uint64_t>(h.height) *
                                static_cast<std::uint64_t>(h.bands);
      return std::string("truncated ") + h.name() + " file: " + size + " takes " + decimal(all) +
             " samples, the file holds " + decimal(index);
    }
    case Sample::NotANumber:
      return std::string("corrupt ") + h.name() + " file: " + n +
             (h.bitmap() ? " is not 0 or 1" : " is not a number");
    case Sample::AboveMaxval:
      return std::string("corrupt ") + h.name() + " file: " + n + " is " +
             (value >= (1u << 20) ? std::string("more than 2^20") : decimal(value)) +
             ", above the maxval " + decimal(static_cast<std::uint64_t>(h.maxval));
    case Sample::Ok: break;
  }
  return {};
}

// One image's file and what decoding it needs. Every request is served under the
// mutex: libvips may ask from more than one thread.
struct PnmSource {
  // `bytes` reads through the same descriptor but does not own it; the destructor closes it once.
  PnmSource(int descriptor, const PnmHeader& h) : fd(descriptor), header(h), bytes(descriptor) {}
  PnmSource(const PnmSource&) = delete;
  PnmSource& operator=(const PnmSource&) = delete;
  ~PnmSource() { ::close(fd); }

  int fd;
  PnmHeader header;
  std::mutex mutex;
  // Plain files: the position of row k * checkpointRows for every k, and the row
  // the reading stands before.
  FileBytes bytes;
  int checkpointRows = 1;
  std::vector<std::uint64_t> checkpoints;
  int cursorRow = 0;
  std::uint64_t cursorPos = 0;
  // Kept between requests to reuse its memory; the mutex must be held while it is in use.
  std::vector<unsigned char> raw;  // binary: the bytes of the rows asked for
};

int samplesPerRow(const PnmHeader& h) { return h.width * h.bands; }

std::size_t binaryRowBytes(const PnmHeader& h) {
  // Bitmap rows are padded to whole bytes: 10 pixels take 2 bytes.
  if (h.bitmap()) return (static_cast<std::size_t>(h.width) + 7) / 8;
  return static_cast<std::size_t>(samplesPerRow(h)) * static_cast<std::size_t>(h.bits() / 8);
}

// Checks that a plain file holds every sample, noting where rows start on the way.
void scanPlain(PnmSource& s) {
  const PnmHeader& h = s.header;
  // About a million samples lie between checkpoints, within 1 to 4096 rows. A gray image 1000 wide
  // gets one every 1048 rows; a row longer than 2^20 samples would give 0, which the clamp raises
  // to 1.
  s.checkpointRows = std::clamp((1 << 20) / samplesPerRow(h), 1, 4096);
  FileBytes bytes(s.fd);
  std::uint64_t pos = h.rasterOffset;
  std::uint64_t index = 0;
  const int perRow = samplesPerRow(h);
  for (int y = 0; y < h.height; ++y) {
    // The position may stand on whitespace before the row's first sample, which plainSample skips.
    // Row 0 is noted too, so decodePlain finds a checkpoint for every row.
    if (y % s.checkpointRows == 0) s.checkpoints.push_back(pos);
    for (int x = 0; x < perRow; ++x, ++index) {
      std::uint32_t value = 0;
      const Sample r = plainSample(bytes, pos, h, value);
      if (r != Sample::Ok) throw ImageError(plainFailure(r, h, index, value, bytes));
    }
  }
  s.cursorPos = h.rasterOffset;
}

template <typename T>
T* regionRow(VipsRegion* region, int left, int y) {
  // The address is taken in image coordinates, so element 0 of the result is column `left` and
  // callers index from there.
  return reinterpret_cast<T*>(VIPS_REGION_ADDR(region, left, y));
}

// Decodes rows of a plain file into `out`; an empty string on success.
std::string decodePlain(PnmSource& s, VipsRegion* out) {
  const PnmHeader& h = s.header;
  const VipsRect& r = out->valid;
  const int first = r.top;
  // From the last checkpoint at or before the first row asked for, unless the
  // reading already stands between the two.
  const int k = first / s.checkpointRows;
  // With 1048 rows between checkpoints and row 3000 asked for, the checkpoint is row 2096. A
  // cursor at row 2500 is kept; one at 1500 or at 3100 moves to 2096.
  if (first < s.cursorRow || s.cursorRow < k * s.checkpointRows) {
    s.cursorRow = k * s.checkpointRows;
    s.cursorPos = s.checkpoints[static_cast<std::size_t>(k)];
  }
  const int perRow = samplesPerRow(h);
  // The samples of the columns asked for, within a row.
  const int from = r.left * h.bands;
  const int to = (r.left + r.width) * h.bands;
  const bool wide = h.bits() == 16;
  for (; s.cursorRow < r.top + r.height; ++s.cursorRow) {
    const int y = s.cursorRow;
    // Rows between the cursor and the first one wanted are parsed and dropped, since only parsing
    // tells where the next row starts.
    const bool wanted = y >= first;
    std::uint8_t* narrow = wanted && !wide ? regionRow<std::uint8_t>(out, r.left, y) : nullptr;
    std::uint16_t* deep = wanted && wide ? regionRow<std::uint16_t>(out, r.left, y) : nullptr;
    // The whole row is parsed even when few columns are wanted, so that cursorPos ends at the
    // start of the next row.
    for (int x = 0; x < perRow; ++x) {
      std::uint32_t value = 0;
      const Sample got = plainSample(s.bytes, s.cursorPos, h, value);
      // scanPlain has parsed every sample once, so this means that the file changed since or that
      // a read failed.
      if (got != Sample::Ok) {
        const std::uint64_t index =
            static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(perRow) +
            static_cast<std::uint64_t>(x);
        // The next request starts again from the top.
        s.cursorRow = 0;
        // The cursor stopped inside a row, where its position no longer matches a row number; both
        // parts must be reset together.
        s.cursorPos = h.rasterOffset;
        return plainFailure(got, h, index, value, s.bytes);
      }
      if (!wanted || x < from || x >= to) continue;
      if (wide) {
        deep[x - from] = static_cast<std::uint16_t>(value);
      } else {
        narrow[x - from] = static_cast<std::uint8_t>(value);
      }
    }
  }
  return {};
}

// Decodes rows of a binary file into `out`; an empty string on success.
std::string decodeBinary(PnmSource& s, VipsRegion* out) {
  const PnmHeader& h = s.header;
  const VipsRect& r = out->valid;
  const std::size_t rowBytes = binaryRowBytes(h);
  // The bytes of columns [left, left + width) within a row.
  std::size_t begin = 0;
  std::size_t end = rowBytes;
  if (h.bitmap()) {
    begin = static_cast<std::size_t>(r.left) / 8;
    // Rounded up to take in the byte with the last column: columns 10 to 14 give begin 1 and end
    // (10 + 5 + 7) / 8 = 2, so one byte.
    end = (static_cast<std::size_t>(r.left) + static_cast<std::size_t>(r.width) + 7) / 8;
  } else {
    const std::size_t pixelBytes = static_cast<std::size_t>(h.bands * h.bits() / 8);
    begin = static_cast<std::size_t>(r.left) * pixelBytes;
    end = static_cast<std::size_t>(r.left + r.width) * pixelBytes;
  }
  // With part of a row, the unwanted bytes between rows break the run, so each row then gets a
  // read of its own.
  const bool wholeRows = begin == 0 && end == rowBytes;
  // Whole rows are contiguous in the file: up to a megabyte of them a read.
  const int rowsPerRead =
      wholeRows ? static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / rowBytes, 1,
                                                           static_cast<std::size_t>(r.height)))
                : 1;
  const std::size_t span = end - begin;
  s.raw.resize(span * static_cast<std::size_t>(rowsPerRead));
  const std::uint32_t maxval = static_cast<std::uint32_t>(h.maxval);
  for (int top = r.top; top < r.top + r.height; top += rowsPerRead) {
    // The last read may cover fewer rows than the buffer has room for.
    const int rows = std::min(rowsPerRead, r.top + r.height - top);
    const std::uint64_t offset =
        h.rasterOffset + static_cast<std::uint64_t>(top) * rowBytes + begin;
    if (!readAt(s.fd, offset, span * static_cast<std::size_t>(rows), s.raw.data())) {
      return std::string("the ") + h.name() + " file cannot be read to the end of its pixels";
    }
    for (int i = 0; i < rows; ++i) {
      const unsigned char* in = s.raw.data() + span * static_cast<std::size_t>(i);
      const int y = top + i;
      if (h.bitmap()) {
        std::uint8_t* to = regionRow<std::uint8_t>(out, r.left, y);
        for (int x = r.left; x < r.left + r.width; ++x) {
          // The leftmost pixel is the highest bit of its byte. For x = 13 and begin = 1, this is
          // byte 0 of the buffer, shifted right by 2.
          const unsigned bit = (in[static_cast<std::size_t>(x) / 8 - begin] >> (7 - x % 8)) & 1u;
          to[x - r.left] = bit != 0 ? 0 : 255;
        }
        continue;
      }
      const std::size_t count =
          static_cast<std::size_t>(r.width) * static_cast<std::size_t>(h.bands);
      if (h.bits() == 16) {
        std::uint16_t* to = regionRow<std::uint16_t>(out, r.left, y);
        for (std::size_t j = 0; j < count; ++j) {
          // Two-byte samples have the high byte first: 1 then 2 is 258.
          const std::uint32_t v = (std::uint32_t{in[2 * j]} << 8) | in[2 * j + 1];
          // Opening a binary file checks its size but not its samples, so a value above the maxval
          // shows only when its row is asked for.
          if (v > maxval)
            return std::string("corrupt ") + h.name() + " file: a sample above the maxval";
          to[j] = static_cast<std::uint16_t>(v);
        }
      } else {
        std::uint8_t* to = regionRow<std::uint8_t>(out, r.left, y);
        // With a maxval of 255 no byte can be too large, and the search is skipped.
        if (maxval < 255 &&
            std::any_of(in, in + count, [&](unsigned char v) { return v > maxval; })) {
          return std::string("corrupt ") + h.name() + " file: a sample above the maxval";
        }
        std::memcpy(to, in, count);
      }
    }
  }
  return {};
}

int generate(VipsRegion* out, void*, void* a, void*, gboolean*) {
  auto* s = static_cast<PnmSource*>(a);
  std::string failure;
  // libvips calls this from C code, which an exception must not cross; failures leave as text and
  // -1. The lock ends with the try block, before anything is reported.
  try {
    const std::lock_guard<std::mutex> lock(s->mutex);
    failure = s->header.plain() ? decodePlain(*s, out) : decodeBinary(*s, out);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) return 0;
  reportDecodeFailure(failure);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  vips_error("histseg", "%s", failure.c_str());
  return -1;
}

// Runs when the image is finalised, and closes the file through the destructor.
void deleteSource(gpointer source) { delete static_cast<PnmSource*>(source); }

}  // namespace

const char* PnmHeader::name() const {
  if (bitmap()) return "pbm";
  return bands == 3 ? "ppm" : "pgm";
}

bool hasPnmMagic(const unsigned char first[2]) {
  return first[0] == 'P' && first[1] >= '1' && first[1] <= '6';
}

// Leaves `fd` open also when it throws; pnmImage is what takes it over. For "P5", "4 2" and "255",
// each ended by a newline, the raster starts at byte 11.
PnmHeader readPnmHeader(int fd) {
  unsigned char magic[2] = {0, 0};
  PnmHeader h;
  if (!readAt(fd, 0, 2, magic) || !hasPnmMagic(magic)) {
    throw ImageError("corrupt ppm file: no P1 to P6 at its start");
  }
  h.kind = magic[1] - '0';
  h.bands = h.kind == 3 || h.kind == 6 ? 3 : 1;
  // Stays 1 for bitmaps, whose header has no maxval field.
  h.maxval = 1;
  // name() depends on the kind and the bands, so both are set before this.
  HeaderReader reader(fd, h.name());
  h.width = checkedSide(reader, h, "width");
  h.height = checkedSide(reader, h, "height");
  if (!h.bitmap()) {
    reader.separator("maxval");
    const std::uint64_t maxval = reader.number("maxval");
    if (maxval == 0 || maxval > kMaxMaxval) {
      reader.corrupt("a maxval of " +
                     (maxval >= (std::uint64_t{1} << 40) ? "more than 2^40" : decimal(maxval)) +
                     " (1 to " + decimal(kMaxMaxval) + ")");
    }
    h.maxval = static_cast<int>(maxval);
  }
  reader.lastSpace(h.bitmap() ? "height" : "maxval");
  h.rasterOffset = reader.pos();
  return h;
}

vips::VImage pnmImage(int fd, const PnmHeader& header) {
  std::unique_ptr<PnmSource> source;
  try {
    // Until the source exists nothing else would close `fd`; after this, any throw closes it
    // through the unique_ptr.
    source = std::make_unique<PnmSource>(fd, header);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (header.plain()) {
    scanPlain(*source);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      throw ImageError(std::string("cannot read: ") + std::strerror(errno));
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Guards the unsigned subtraction, which would wrap if the file were shorter than its header.
    const std::uint64_t held = size > header.rasterOffset ? size - header.rasterOffset : 0;
    const std::uint64_t needed = binaryRowBytes(header) * static_cast<std::uint64_t>(header.height);
    // Bytes after the raster are accepted and ignored. A bitmap of 10 x 3 needs 6 bytes.
    if (held < needed) {
      throw ImageError(std::string("truncated ") + header.name() +
                       " file: " + decimal(static_cast<std::uint64_t>(header.width)) + " x " +
                       decimal(static_cast<std::uint64_t>(header.height)) + " takes " +
                       decimal(needed) + " bytes of pixels, the file holds " + decimal(held));
    }
  }
  const bool wide = header.bits() == 16;
  VipsInterpretation kind = VIPS_INTERPRETATION_B_W;
  if (header.bands == 3) {
    kind = wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
  } else if (wide) {
    kind = VIPS_INTERPRETATION_GREY16;
  }
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, header.width, header.height, header.bands,
                         wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, kind, 1.0,
                         1.0);
  // The image owns the source from here on.
  PnmSource* const s = source.release();
  // Attached before the calls that may fail, so that the unref below also frees the source and
  // closes the file.
  g_object_set_data_full(G_OBJECT(image), "histseg-pnm-source", s, deleteSource);
  if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(image, nullptr, generate, nullptr, s, nullptr) != 0) {
    g_object_unref(image);
    // The throw carries the failure, so the text libvips left in its shared buffer is dropped
    // rather than mixed into a later message.
    vips_error_clear();
    throw ImageError(std::string("the ") + header.name() + " file cannot be set up for reading");
  }
  // The VImage takes over the reference from vips_image_new, so no unref follows.
  return vips::VImage(image);
}

}  // namespace histseg::imageio
