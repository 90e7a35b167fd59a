#include "histogram/histogram.hpp"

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

// Longest decimal text of one entry: a sign and every digit of the 32-bit range.
constexpr std::size_t kMaxEntryChars = std::numeric_limits<std::int32_t>::digits10 + 2;
// The whole file, even in the worst case, fits in one buffer and goes out in one write.
constexpr std::size_t kFileChars = kLevels * (kMaxEntryChars + 1);

}  // namespace

// Counts from zero every time; cells off the 0..255 scale are skipped.
void calcHist(const Image& matr, Histogram& H) {
  H.fill(0);
  for (const ImageRow& row : matr) {
    for (const std::int32_t value : row) {
      // One unsigned comparison rejects negative values and values past 255 alike.
      if (static_cast<std::uint32_t>(value) < static_cast<std::uint32_t>(kLevels)) {
        ++H[static_cast<std::size_t>(value)];
      }
    }
  }
}

// One line per level, the whole text in one write; false after any failure.
bool HistInFile(const Histogram& H, const char* file) {
  std::FILE* fp = openOutput(file);
  if (fp == nullptr) {
    const int reason = errno;
    trace("Fisierul nu poate fi deschis\n");
    reportError("cannot open %s for writing: %s", file, std::strerror(reason));
    return false;
  }

  char text[kFileChars];
  char* end = text;
  for (const std::int32_t count : H) {
    // The buffer holds the worst case, so to_chars cannot run out of room.
    end = std::to_chars(end, text + sizeof text, count).ptr;
    *end++ = '\n';
  }
  const std::size_t length = static_cast<std::size_t>(end - text);

  bool ok = std::fwrite(text, 1, length, fp) == length;
  int reason = errno;
  // Closing flushes what stdio still holds, so a full disk may only show here.
  if (closeOutput(fp) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) reportError("cannot write %s: %s", file, std::strerror(reason));
  return ok;
}

}  // namespace histseg
