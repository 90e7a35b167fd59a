#include "image/levelling.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/output_file.hpp"

namespace histseg {
namespace {

// Longest decimal text of one pixel: a sign and every digit of the 32-bit range.
constexpr std::size_t kMaxPixelChars = std::numeric_limits<std::int32_t>::digits10 + 2;
// One row at its longest: every value with its tab, then the newline.
constexpr std::size_t kMaxRowChars = kImageCols * (kMaxPixelChars + 1) + 1;
// The text goes out in chunks of whole rows. A levelled image of class levels up to
// 250 takes about 26 KiB, so it leaves in one write; the worst case needs six.
constexpr std::size_t kChunkChars = std::size_t{64} * 1024;
static_assert(kChunkChars >= kMaxRowChars);

}  // namespace

// Class level per pixel of gray 1..255; other pixels of `matr_out` are untouched.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out) {
  // classOf[g] is the level of the class that gray g falls in. A class ends at every
  // closing level, so the level steps up just after each marked gray. Level 255
  // always closes the last class, but nothing lies above it.
  std::int32_t classOf[kLevels] = {};
  std::int32_t col = kClassStep;
  for (int g = 1; g <= kMaxLevel; ++g) {
    classOf[g] = col;
    if (Prags[static_cast<std::size_t>(g)] != kNoMark) col += kClassStep;
  }

  for (int i = 0; i < kImageRows; ++i) {
    const ImageRow& in = matr[static_cast<std::size_t>(i)];
    ImageRow& out = matr_out[static_cast<std::size_t>(i)];
    for (int j = 0; j < kImageCols; ++j) {
      const std::int32_t g = in[static_cast<std::size_t>(j)];
      // Gray 0 and values outside the scale belong to no class: left as they were.
      if (g >= 1 && g <= kMaxLevel) out[static_cast<std::size_t>(j)] = classOf[g];
    }
  }
}

// 170 lines of tab-terminated values, in a few large writes; false after any failure.
bool writeLevelledImage(const Image& matr_out, const char* path) {
  std::FILE* fp = openOutput(path);
  if (fp == nullptr) {
    const int reason = errno;
    trace("Fisierul nu poate fi deschis\n");
    reportError("cannot open %s for writing: %s", path, std::strerror(reason));
    return false;
  }

  char text[kChunkChars];
  char* const limit = text + sizeof text;
  char* end = text;
  bool ok = true;
  int reason = 0;
  auto flush = [&] {
    const std::size_t length = static_cast<std::size_t>(end - text);
    if (ok && std::fwrite(text, 1, length, fp) != length) {
      ok = false;
      reason = errno;
    }
    end = text;
  };

  for (const ImageRow& row : matr_out) {
    if (static_cast<std::size_t>(limit - end) < kMaxRowChars) flush();
    for (const std::int32_t value : row) {
      end = std::to_chars(end, limit, value).ptr;
      *end++ = '\t';
    }
    *end++ = '\n';
  }
  flush();
  // Closing flushes what stdio still holds, so a full disk may only show here.
  if (closeOutput(fp) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) reportError("cannot write %s: %s", path, std::strerror(reason));
  return ok;
}

}  // namespace histseg
