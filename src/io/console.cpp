/*
 * Formats printf-style messages into a fixed stack buffer and hands the bytes with their length to
 * the Console, traces through write and errors through error. Traces pass only while tracing()
 * holds; errors skip that test.
 */
#include "histseg/console.hpp"

#include <cstdarg>
#include <cstdio>

namespace histseg {
namespace {

constexpr std::size_t kLineBuffer = 1024;

}  // namespace

void trace(Console& out, const char* format, ...) {
  // A dropped trace is not formatted at all: the in-memory analysis prints nothing,
  // and formatting is most of what printing costs.
  if (!out.tracing()) return;
  char line[kLineBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf returns the untruncated length: for a 2000-character message n is 2000, but only
  // 1023 characters are in the buffer.
  const std::size_t length =
      static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  out.write(line, length);
}

void traceText(Console& out, const char* text, std::size_t length) {
  if (out.tracing()) out.write(text, length);
}

void reportError(Console& out, const char* format, ...) {
  char line[kLineBuffer];
  static constexpr char kPrefix[] = "histseg: ";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  std::snprintf(line, sizeof line, "%s", kPrefix);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + kPrefixLength, sizeof line - kPrefixLength - 1, format, args);
  va_end(args);
  std::size_t length = kPrefixLength;
  if (n > 0) {
    // At most 1024 - 9 - 2 = 1013 message characters, as vsnprintf was allowed above, so the
    // newline fits even after a cut.
    const std::size_t room = sizeof line - kPrefixLength - 2;
    length += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
  }
  line[length++] = '\n';
  out.error(line, length);
}

}  // namespace histseg
