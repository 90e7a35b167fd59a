// What reading input text must give, worked out here from the bytes alone, and the
// checks of what the reader printed: the echo on the trace and the warnings. Shared by
// the targets that feed text to the reader (fuzz_reader, fuzz_analysis, fuzz_pipeline).
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/invariants.hpp"
#include "histseg/constants.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"
#include "support/capture_console.hpp"

namespace histseg::fuzz {

// Malformed words the reader names one by one; the rest only count in a closing line.
inline constexpr int kMalformedNamed = 20;
// How much of a malformed word its warning quotes.
inline constexpr std::size_t kQuoted = 24;

struct Word {
  std::size_t start = 0;  // offset of its first byte in the text
  std::size_t length = 0;
  long line = 0;          // 1 + the newlines before it
  int index = 0;          // 0 for the first word of the text
  std::int32_t value = 0;
};

struct ExpectedRead {
  Image image{};  // 0 in every cell no value reaches
  ReadSummary summary;
  std::vector<Word> malformed;  // the stored malformed words the warnings name
};

constexpr bool isSpaceByte(unsigned char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The cells of an image in row-major order, as one array.
inline std::int32_t* cells(Image& image) { return reinterpret_cast<std::int32_t*>(&image); }
inline const std::int32_t* cells(const Image& image) {
  return reinterpret_cast<const std::int32_t*>(&image);
}

// One value per word (a maximal run of bytes that are not C-locale whitespace),
// converted as atoi reads an optional sign and the digits after it, clamped to the
// 32-bit range; a word with anything else in it, or with no digit, is malformed. The
// first 28 900 words fill the matrix row by row; the text here is far below the
// reader's input bound. Like the pixel check of the invariants, this loop of the
// harness runs without the sanitizers: every index is bounded where it is formed, and
// instrumented it took a twentieth of each input's time.
__attribute__((no_sanitize("address", "undefined"))) inline void expectRead(std::string_view text,
                                                                         ExpectedRead& out) {
  static constexpr std::array<bool, 256> kSpaceTable = [] {
    std::array<bool, 256> table{};
    for (int ch = 0; ch < 256; ++ch) table[static_cast<std::size_t>(ch)] = isSpaceByte(static_cast<unsigned char>(ch));
    return table;
  }();
  // A plain pointer: the table's own operator[] is instrumented, so it would be called
  // here for every byte instead of inlined.
  const bool* const kSpace = kSpaceTable.data();
  std::memset(&out.image, 0, sizeof out.image);
  out.summary = ReadSummary{};
  out.malformed.clear();
  std::int32_t* const image = cells(out.image);
  constexpr std::int64_t kCap = std::int64_t{1} << 31;
  const auto* const first = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = first + text.size();
  const auto* p = first;
  int words = 0;
  long line = 1;
  while (p != end) {
    if (kSpace[*p]) {
      line += *p++ == '\n';
      continue;
    }
    const auto* const start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const auto* const digits = p;
    std::int64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      magnitude = magnitude * 10 + (*p - '0');
      if (magnitude > kCap) magnitude = kCap;
    }
    const bool plain = p != digits && (p == end || kSpace[*p]);
    while (p != end && !kSpace[*p]) ++p;
    const int index = words++;
    if (index >= kPixelCount) {
      ++out.summary.surplus;
      continue;
    }
    const auto value =
        static_cast<std::int32_t>(negative ? -magnitude : (magnitude == kCap ? kCap - 1 : magnitude));
    image[index] = value;
    ++out.summary.stored;
    if (value < 0 || value > kMaxLevel) ++out.summary.outOfRange;
    if (!plain) {
      if (out.summary.malformed < kMalformedNamed) {
        out.malformed.push_back(Word{static_cast<std::size_t>(start - first),
                                     static_cast<std::size_t>(p - start), line, index, value});
      }
      ++out.summary.malformed;
    }
  }
}

inline bool sameSummary(const ReadSummary& a, const ReadSummary& b) {
  return a.stored == b.stored && a.surplus == b.surplus && a.outOfRange == b.outOfRange &&
         a.malformed == b.malformed && a.bounded == b.bounded;
}

inline void checkSummary(const ReadSummary& got, const ReadSummary& want, const char* what) {
  HISTSEG_FUZZ_CHECK(sameSummary(got, want),
                     "%s: stored %d surplus %d outside %d malformed %d bounded %d; expected "
                     "%d %d %d %d %d",
                     what, got.stored, got.surplus, got.outOfRange, got.malformed, got.bounded,
                     want.stored, want.surplus, want.outOfRange, want.malformed, want.bounded);
}

// Reads the decimal integer at `text[pos]` and moves past it; false when none is there.
inline bool takeNumber(std::string_view text, std::size_t& pos, long long& value) {
  const char* first = text.data() + pos;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc{} || end == first) return false;
  pos += static_cast<std::size_t>(end - first);
  return true;
}

inline bool take(std::string_view text, std::size_t& pos, std::string_view literal) {
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// Reads the decimal integer (optional '-') at p, below `end`; null when none is there.
inline const char* parseInt(const char* p, const char* end, long long& value) {
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  long long magnitude = 0;
  for (; p != end && *p >= '0' && *p <= '9' && p - digits < 12; ++p) magnitude = magnitude * 10 + (*p - '0');
  if (p == digits) return nullptr;
  value = negative ? -magnitude : magnitude;
  return p;
}

inline constexpr std::string_view kEchoHeader = "Matricea initiala a imaginii: \n";

// The echo at the start of `trace`: the header, then "count  -  value\t" for every
// stored value in order, each value the one in its cell. Returns where it ends.
inline std::size_t checkEcho(std::string_view trace, const Image& image, int stored) {
  HISTSEG_FUZZ_CHECK(trace.starts_with(kEchoHeader), "echo: the trace starts with \"%.40s\"",
                     std::string(trace.substr(0, 40)).c_str());
  const char* const begin = trace.data();
  const char* const end = begin + trace.size();
  const char* p = begin + kEchoHeader.size();
  const std::int32_t* const values = cells(image);
  constexpr std::string_view kDash = "  -  ";
  for (int n = 0; n < stored; ++n) {
    long long count = -1;
    long long value = 0;
    const char* q = parseInt(p, end, count);
    const bool dash = q != nullptr && end - q >= 5 && std::memcmp(q, kDash.data(), kDash.size()) == 0;
    q = dash ? parseInt(q + kDash.size(), end, value) : nullptr;
    const bool parsed = q != nullptr && q != end && *q == '\t';
    HISTSEG_FUZZ_CHECK(parsed && count == n && value == values[n],
                       "echo: entry %d at byte %zu reads %lld - %lld (parsed: %d), the cell holds %d",
                       n, static_cast<std::size_t>(p - begin), count, value, parsed,
                       static_cast<int>(values[n]));
    p = q + 1;
  }
  return static_cast<std::size_t>(p - begin);
}

// Undoes the quoting of a malformed word: \xNN escapes, and "..." after the first
// 24 bytes of a longer word. True when the quote is the word itself or, marked so,
// its first 24 bytes.
inline bool quoteMatches(std::string_view quote, std::string_view word) {
  std::string bytes;
  std::size_t k = 0;
  while (k < quote.size()) {
    if (quote[k] == '\\') {
      unsigned value = 0;
      if (quote.size() - k < 4 || quote[k + 1] != 'x') return false;
      const auto [end, ec] = std::from_chars(quote.data() + k + 2, quote.data() + k + 4, value, 16);
      if (ec != std::errc{} || end != quote.data() + k + 4) return false;
      bytes += static_cast<char>(value);
      k += 4;
    } else {
      const auto ch = static_cast<unsigned char>(quote[k]);
      // Quotes, backslashes and unprintable bytes are always escaped.
      if (ch < 0x20 || ch >= 0x7f || ch == '"') return false;
      bytes += quote[k++];
    }
  }
  if (bytes == word && word.size() < kQuoted) return true;
  return bytes.size() == kQuoted + 3 && bytes.ends_with("...") && word.size() >= kQuoted &&
         std::string_view(bytes).substr(0, kQuoted) == word.substr(0, kQuoted);
}

// The reader's warnings, without the "histseg: " prefix and the newline, against what
// the text holds: each of the first 20 stored malformed words by line, index, quote
// and stored value, a count of all of them past 20, then the surplus and the values
// outside 0..255 when there are any.
inline void checkWarnings(const std::vector<std::string>& lines, std::string_view text,
                          const char* name, const ExpectedRead& want) {
  const ReadSummary& s = want.summary;
  const std::size_t expected = want.malformed.size() + (s.malformed > kMalformedNamed) +
                               (s.surplus > 0) + (s.outOfRange > 0);
  HISTSEG_FUZZ_CHECK(lines.size() == expected, "%zu warnings, the summary calls for %zu",
                     lines.size(), expected);
  const std::string prefix = std::string(name) + ": ";
  std::size_t n = 0;
  for (const Word& w : want.malformed) {
    const std::string_view line = lines[n++];
    std::size_t pos = 0;
    long long lineNo = 0, index = 0, value = 0;
    bool ok = take(line, pos, prefix) && take(line, pos, "line ") &&
              takeNumber(line, pos, lineNo) && take(line, pos, ", value ") &&
              takeNumber(line, pos, index) && take(line, pos, ": \"");
    const std::size_t quoteStart = pos;
    const std::string_view tail = "\" is not a number; stored as ";
    const std::size_t quoteEnd = ok ? line.find(tail, pos) : std::string_view::npos;
    ok = ok && quoteEnd != std::string_view::npos;
    if (ok) {
      pos = quoteEnd + tail.size();
      ok = takeNumber(line, pos, value) && pos == line.size();
    }
    HISTSEG_FUZZ_CHECK(ok && lineNo == w.line && index == w.index && value == w.value,
                       "warning \"%s\": expected line %ld, value %d, stored as %d",
                       std::string(line).c_str(), w.line, w.index, static_cast<int>(w.value));
    HISTSEG_FUZZ_CHECK(quoteMatches(line.substr(quoteStart, quoteEnd - quoteStart),
                                    text.substr(w.start, w.length)),
                       "warning \"%s\" does not quote the word", std::string(line).c_str());
  }
  char buffer[256];
  const auto expect = [&](const char* what, int count, const char* rest) {
    std::snprintf(buffer, sizeof buffer, "%s%d%s", prefix.c_str(), count, rest);
    HISTSEG_FUZZ_CHECK(lines[n] == buffer, "%s warning \"%s\", expected \"%s\"", what,
                       lines[n].c_str(), buffer);
    ++n;
  };
  if (s.malformed > kMalformedNamed) expect("malformed", s.malformed, " words in all were not numbers");
  if (s.surplus > 0) expect("surplus", s.surplus, " values past the 28900 pixels of the image were ignored");
  if (s.outOfRange > 0) {
    expect("range", s.outOfRange,
           " values outside 0..255 are left out of the histogram and the levelling");
  }
}

// Error lines as one text (a console's error stream) back into lines without the
// "histseg: " prefix and the newline, each checked to have both.
inline std::vector<std::string> errorLines(std::string_view err) {
  std::vector<std::string> lines;
  constexpr std::string_view kPrefix = "histseg: ";
  while (!err.empty()) {
    const std::size_t end = err.find('\n');
    HISTSEG_FUZZ_CHECK(end != std::string_view::npos, "an error line without a newline");
    const std::string_view line = err.substr(0, end);
    HISTSEG_FUZZ_CHECK(line.starts_with(kPrefix), "error line \"%s\" has no prefix",
                       std::string(line).c_str());
    lines.emplace_back(line.substr(kPrefix.size()));
    err.remove_prefix(end + 1);
  }
  return lines;
}

// A console kept from one input to the next, emptied for the next: its buffers stay,
// so a long trace is not allocated afresh for every input.
inline testing::CaptureConsole& emptied(testing::CaptureConsole& console) {
  console.out.clear();
  console.err.clear();
  console.pauseAt.clear();
  return console;
}

// A hash of the input's bytes, taken eight at a time (a byte at a time, the hash's
// chain of multiplications took longer than the reading of the text).
inline std::uint64_t inputHash(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kOddMultiplier = 0x9e3779b97f4a7c15u;
  std::uint64_t hash = size;
  std::size_t k = 0;
  for (; k + sizeof(std::uint64_t) <= size; k += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + k, sizeof word);
    hash = (hash ^ word) * kOddMultiplier;
  }
  for (; k < size; ++k) hash = (hash ^ data[k]) * kOddMultiplier;
  return hash;
}

// Whether a check kept for one input in `every` runs on the input of this hash: on
// every input when the environment has HISTSEG_FUZZ_ALL_CHECKS (the replay of the
// committed seeds). The choice follows the input's bytes, so that what fails also
// fails again when the input alone is replayed.
inline bool chosen(std::uint64_t hash, std::uint32_t every) {
  static const bool all = std::getenv("HISTSEG_FUZZ_ALL_CHECKS") != nullptr;
  return all || (hash >> 32) % every == 0;
}

// Whether the costly checks, kept for one input in `every`, run on this input.
inline bool costlyChecks(const std::uint8_t* data, std::size_t size, std::uint32_t every) {
  return chosen(inputHash(data, size), every);
}

}  // namespace histseg::fuzz
