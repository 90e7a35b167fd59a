#include "read/reader.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "histseg/console.hpp"

namespace histseg {
namespace {

// The input is read in blocks; no buffer grows with the input, however long a line
// or a word is.
constexpr std::size_t kReadBlock = 1 << 16;
// The echo is gathered here and handed to the trace in large pieces.
constexpr std::size_t kEchoBlock = 1 << 14;
// Longest echo entry: two 11-character integers and "  -  " and a tab.
constexpr std::size_t kEchoEntryMax = 32;
// How much of a malformed word an error line quotes.
constexpr std::size_t kQuoteMax = 24;
// Malformed words reported one by one; the rest are counted in a closing line.
constexpr int kMalformedReports = 20;

// Digits a plain word may have to be taken without WordState: any eight digits fit
// in 32 bits.
constexpr std::size_t kShortDigits = 8;

constexpr std::uint64_t kMagnitudeCap = std::uint64_t{1} << 31;  // |INT32_MIN|

// The six C-locale whitespace bytes, as a table: the scan asks for every byte.
constexpr std::array<bool, 256> kSpaceBytes = [] {
  std::array<bool, 256> table{};
  for (const unsigned char ch : {' ', '\t', '\n', '\v', '\f', '\r'}) table[ch] = true;
  return table;
}();

bool isSpace(unsigned char ch) { return kSpaceBytes[ch]; }

bool isDigit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

// One word as atoi reads it: optional sign, digits up to the first non-digit.
struct WordState {
  enum Phase { Start, AfterSign, Digits, Stopped } phase = Start;
  bool negative = false;
  bool wellFormed = true;  // so far only an optional sign followed by digits
  bool sawDigit = false;
  std::uint64_t magnitude = 0;  // capped at 2^31, so clamping needs no overflow
  std::size_t quoted = 0;
  char quote[kQuoteMax];
  long line = 0;  // line where the word begins

  void begin(long atLine) {
    *this = WordState{};
    line = atLine;
  }

  void feed(unsigned char ch) {
    if (quoted < kQuoteMax) quote[quoted++] = static_cast<char>(ch);
    switch (phase) {
      case Start:
        if (ch == '+' || ch == '-') {
          negative = ch == '-';
          phase = AfterSign;
          return;
        }
        [[fallthrough]];
      case AfterSign:
      case Digits:
        if (isDigit(ch)) {
          sawDigit = true;
          phase = Digits;
          magnitude = magnitude * 10 + (ch - '0');
          if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
          return;
        }
        phase = Stopped;
        wellFormed = false;
        return;
      case Stopped:
        return;
    }
  }

  bool valid() const { return wellFormed && sawDigit; }

  std::int32_t value() const {
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    return magnitude >= kMagnitudeCap ? INT32_MAX : static_cast<std::int32_t>(magnitude);
  }
};

// Writes the quoted start of a word with unprintable bytes escaped.
void quoteWord(const WordState& w, char* out, std::size_t room) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < w.quoted && n + 5 < room; ++i) {
    const auto ch = static_cast<unsigned char>(w.quote[i]);
    if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
      out[n++] = static_cast<char>(ch);
    } else {
      n += static_cast<std::size_t>(std::snprintf(out + n, room - n, "\\x%02x", ch));
    }
  }
  if (w.quoted == kQuoteMax && n + 4 < room) {
    std::memcpy(out + n, "...", 3);
    n += 3;
  }
  out[n] = '\0';
}

// The per-value steps of Echo and Reader must be inlined into the scan, so that the
// counters and the next cell stay in registers. Flattening the scan does this with
// g++, and forcing them there as well costs g++ builds more than it gains, so only
// clang gets the attribute: it flattens only the calls written in the scan itself,
// and without the attribute its builds, the sanitized ones among them, would leave
// the steps out of line in the hottest loop (figures in bench/README.md, "The
// reader").
#if defined(__clang__)
#define HISTSEG_READ_STEP [[gnu::always_inline]]
#else
#define HISTSEG_READ_STEP
#endif

class Echo {
 public:
  explicit Echo(Console& out) : out_(out), on_(out.tracing()) {}

  HISTSEG_READ_STEP void entry(int count, std::int32_t value) {
    if (!on_) return;
    if (used_ + kEchoEntryMax > kEchoBlock) flush();
    char* p = buffer_ + used_;
    char* end = buffer_ + kEchoBlock;
    p = std::to_chars(p, end, count).ptr;
    std::memcpy(p, "  -  ", 5);
    p += 5;
    p = std::to_chars(p, end, value).ptr;
    *p++ = '\t';
    used_ = static_cast<std::size_t>(p - buffer_);
  }
  void flush() {
    if (used_ > 0) traceText(out_, buffer_, used_);
    used_ = 0;
  }

 private:
  Console& out_;
  bool on_;
  char buffer_[kEchoBlock];
  std::size_t used_ = 0;
};

class Reader {
 public:
  Reader(Console& console, const char* file, Image& cells, ReadSummary& counts)
      : out(console), path(file), matr(cells), summary(counts), echo(console) {}

  Console& out;
  const char* path;
  Image& matr;
  ReadSummary& summary;
  Echo echo;
  int c = 0;  // values met so far, stored or not
  int i = 0;  // row and column of the next cell
  int j = 0;

  // Stores a word that may be malformed.
  HISTSEG_READ_STEP void store(const WordState& w) {
    const std::int32_t value = w.value();
    if (!place(value)) return;
    if (!w.valid()) {
      if (summary.malformed < kMalformedReports) {
        char quoted[kQuoteMax * 4 + 8];
        quoteWord(w, quoted, sizeof quoted);
        reportError(out, "%s: line %ld, value %d: \"%s\" is not a number; stored as %d", path,
                    w.line, c, quoted, value);
      }
      ++summary.malformed;
    }
    advance();
  }

  // Stores a word known to be plain digits.
  HISTSEG_READ_STEP void storeNumber(std::int32_t value) {
    if (place(value)) advance();
  }

 private:
  // Puts `value` in the next cell and echoes it; false (and counted) past the last.
  HISTSEG_READ_STEP bool place(std::int32_t value) {
    if (c >= kPixelCount) {
      ++summary.surplus;
      ++c;
      return false;
    }
    matr[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = value;
    echo.entry(c, value);
    ++summary.stored;
    if (value < 0 || value > kMaxLevel) ++summary.outOfRange;
    return true;
  }

  HISTSEG_READ_STEP void advance() {
    ++c;
    if (++j == kImageCols) {
      j = 0;
      ++i;
    }
  }
};

}  // namespace

char* trim(char* str) {
  if (str == nullptr) return nullptr;
  const auto space = [](char ch) { return isSpace(static_cast<unsigned char>(ch)); };
  const char* from = str;
  while (*from != '\0' && space(*from)) ++from;
  char* to = str;
  bool afterWord = false;
  for (; *from != '\0'; ++from) {
    if (!space(*from)) {
      *to++ = *from;
      afterWord = true;
    } else if (afterWord) {
      *to++ = ' ';
      afterWord = false;
    }
  }
  *to = '\0';
  while (to != str && space(to[-1])) *--to = '\0';
  return str;
}

namespace {

// Where the reader's bytes come from: a stream, or text in memory.
struct StreamSource {
  std::FILE* r;
  // Fills `block` with up to `room` bytes; fewer means the end or an error.
  std::size_t read(unsigned char* block, std::size_t room) {
    errno = 0;
    return std::fread(block, 1, room, r);
  }
  bool failed() const { return std::ferror(r) != 0; }
};

struct MemorySource {
  std::string_view text;
  std::size_t at = 0;
  std::size_t read(unsigned char* block, std::size_t room) {
    const std::size_t n = text.size() - at < room ? text.size() - at : room;
    std::memcpy(block, text.data() + at, n);
    at += n;
    return n;
  }
  bool failed() const { return false; }
};

int failureReason() { return errno != 0 ? errno : EIO; }

void warnOutOfRange(Console& out, const char* path, const ReadSummary& summary) {
  if (summary.outOfRange > 0) {
    reportError(out,
                "%s: %d values outside 0..%d are left out of the histogram and the levelling",
                path, summary.outOfRange, kMaxLevel);
  }
}

// The words of the input, block by block: a word may run across a block's end.
struct Scan {
  Reader& reader;
  WordState word;
  bool inWord = false;
  long line = 1;

  HISTSEG_READ_STEP void wordFrom(const unsigned char* block, std::size_t got, std::size_t& k) {
    for (; k < got && !isSpace(block[k]); ++k) word.feed(block[k]);
    if (k < got) {
      reader.store(word);
      inWord = false;
    }
  }

  HISTSEG_READ_STEP void blockOf(const unsigned char* block, std::size_t got) {
    std::size_t k = 0;
    if (inWord) wordFrom(block, got, k);  // a word cut by the end of the last block
    while (k < got) {
      const unsigned char ch = block[k];
      if (isSpace(ch)) {
        if (ch == '\n') ++line;
        ++k;
        continue;
      }
      // Nearly every word is a few plain digits with its end in this block: those are
      // taken directly. Anything else (a sign, a stray byte, nine digits or more, a
      // word running into the next block) goes through WordState from its start.
      std::size_t end = k;
      std::int32_t value = 0;
      while (end < got && end - k < kShortDigits && isDigit(block[end])) {
        value = value * 10 + (block[end] - '0');
        ++end;
      }
      if (end > k && end < got && isSpace(block[end])) {
        reader.storeNumber(value);
        k = end;
        continue;
      }
      word.begin(line);
      inWord = true;
      wordFrom(block, got, k);
    }
  }
};

void warnReadError(Console& out, const char* path, ReadStatus& status) {
  reportError(out, "error reading %s: %s; the image is taken as read so far", path,
              std::strerror(failureReason()));
  status = ReadStatus::ReadError;
}

// After a block of `got` bytes (`total` so far): reads the next one into `block` and
// says whether there is one, or ends the reading at the end of the input, at an error
// (said, `status` set) or at the input bound (`summary.bounded`).
template <class Source>
bool nextBlock(Console& out, Source& source, const char* path, unsigned char* block,
               std::size_t& got, std::size_t& total, ReadSummary& summary, ReadStatus& status) {
  if (got < kReadBlock) {
    if (source.failed()) warnReadError(out, path, status);
    return false;
  }
  if (total >= kInputBound) {
    // An input that ends just at the bound was read whole; only one that goes on
    // past it is cut.
    unsigned char probe;
    if (source.read(&probe, 1) != 0) {
      summary.bounded = true;
    } else if (source.failed()) {
      warnReadError(out, path, status);
    }
    return false;
  }
  got = source.read(block, kReadBlock);
  total += got;
  if (got == 0 && source.failed()) warnReadError(out, path, status);
  return got > 0;
}

// The warnings of a whole reading: malformed words, values past the image's cells or
// the input bound, and values out of range.
void warnOfReading(Console& out, const char* path, const ReadSummary& summary) {
  if (summary.malformed > kMalformedReports) {
    reportError(out, "%s: %d words in all were not numbers", path, summary.malformed);
  }
  constexpr int kBoundMiB = static_cast<int>(kInputBound >> 20);
  if (summary.bounded && summary.surplus > 0) {
    reportError(out,
                "%s: at least %d values past the %d pixels of the image were ignored; reading "
                "stopped after %d MiB",
                path, summary.surplus, kPixelCount, kBoundMiB);
  } else if (summary.bounded) {
    reportError(out, "%s: reading stopped after %d MiB of input; the rest was ignored", path,
                kBoundMiB);
  } else if (summary.surplus > 0) {
    reportError(out, "%s: %d values past the %d pixels of the image were ignored", path,
                summary.surplus, kPixelCount);
  }
  warnOutOfRange(out, path, summary);
}

// Flattened: with two sources the echo's to_chars has several callers and would stay
// out of line, a call for every number echoed on the reader's hottest path.
template <class Source>
[[gnu::flatten]] ReadStatus readFrom(Console& out, Source& source, const char* path, Image& matr,
                                     ReadSummary& summary) {
  summary = ReadSummary{};
  // The first block is read before anything is printed, so that an input that opens
  // but cannot be read at all (a directory) is treated like one that cannot be opened.
  unsigned char block[kReadBlock];
  std::size_t got = source.read(block, sizeof block);
  if (got == 0 && source.failed()) {
    reportError(out, "cannot read %s: %s", path, std::strerror(failureReason()));
    return ReadStatus::CannotOpen;
  }
  std::size_t total = got;

  trace(out, "Matricea initiala a imaginii: \n");
  Reader reader(out, path, matr, summary);
  Scan scan{reader, {}};
  ReadStatus status = ReadStatus::Ok;
  for (bool more = got > 0; more;
       more = nextBlock(out, source, path, block, got, total, summary, status)) {
    scan.blockOf(block, got);
  }
  // The end of the data, or of what the bound lets in, also ends a word.
  if (scan.inWord) reader.store(scan.word);
  reader.echo.flush();
  warnOfReading(out, path, summary);
  return status;
}

}  // namespace

ReadStatus readImage(Console& out, const char* path, Image& matr, ReadSummary& summary) {
  summary = ReadSummary{};
  std::FILE* r = std::fopen(path, "r");
  if (r == nullptr) {
    reportError(out, "cannot open %s: %s", path, std::strerror(errno));
    return ReadStatus::CannotOpen;
  }
  const ReadStatus status = readOpenedImage(out, r, path, matr, summary);
  std::fclose(r);
  return status;
}

ReadStatus readOpenedImage(Console& out, std::FILE* r, const char* path, Image& matr,
                           ReadSummary& summary) {
  StreamSource source{r};
  return readFrom(out, source, path, matr, summary);
}

ReadStatus readImageText(Console& out, std::string_view text, const char* name, Image& matr,
                         ReadSummary& summary) {
  MemorySource source{text};
  return readFrom(out, source, name, matr, summary);
}

ReadStatus takeImage(Console& out, const Image& image, const char* name, ReadSummary& summary) {
  summary = ReadSummary{};
  trace(out, "Matricea initiala a imaginii: \n");
  Echo echo(out);
  int count = 0;
  for (const ImageRow& row : image) {
    for (const std::int32_t value : row) {
      echo.entry(count++, value);
      if (value < 0 || value > kMaxLevel) ++summary.outOfRange;
    }
  }
  echo.flush();
  summary.stored = kPixelCount;
  warnOutOfRange(out, name, summary);
  return ReadStatus::Ok;
}

}  // namespace histseg
