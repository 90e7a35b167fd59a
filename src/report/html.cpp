/*
 * Makes the pieces of text that the report's markup is put together from: escaped text, encoded
 * bytes, coordinates and printf-style output. The functions share no state, and what format()
 * returns is not escaped.
 */
#include "report/html.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace histseg::report {

// Each character is looked at once, so the ampersands of the inserted entities stay as they are; a
// second call on the result would escape them again.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::size_t kGroupBytes = 3;   // three bytes ...
  constexpr std::size_t kGroupDigits = 4;  // ... make four digits of six bits
  constexpr unsigned kByteBits = 8;
  constexpr unsigned kDigitBits = 6;
  constexpr unsigned kDigitMask = (1u << kDigitBits) - 1;
  std::string out;
  out.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupDigits);
  for (std::size_t i = 0; i < bytes.size(); i += kGroupBytes) {
    // The last group may hold fewer than three bytes, and zeros fill it up. A single byte 77 gives
    // the digits 19 and 16 and then two pads: "TQ==".
    const std::size_t present = std::min(kGroupBytes, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t b = 0; b < kGroupBytes; ++b) {
      group = (group << kByteBits) | (b < present ? unsigned{bytes[i + b]} : 0u);
    }
    // n bytes fill n + 1 digits; the rest of the group is padding.
    for (std::size_t d = 0; d < kGroupDigits; ++d) {
      const unsigned shift = kDigitBits * static_cast<unsigned>(kGroupDigits - 1 - d);
      out += d <= present ? kAlphabet[(group >> shift) & kDigitMask] : '=';
    }
  }
  return out;
}

std::string coord(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  // Tested after rounding, since a value such as -0.04 becomes "-0.0" only in print.
  if (out == "-0.0") out = "0.0";
  return out;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf only measures but uses up `args`, so the second needs a copy taken
  // beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  // A negative n means a formatting error and gives an empty string, as n = 0 does.
  if (n > 0) {
    // One place more for the terminating null that vsnprintf writes, cut off again below.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace histseg::report
