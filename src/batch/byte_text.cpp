#include "batch/byte_text.hpp"

#include <algorithm>

namespace histseg::batch {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence starting at `at`, or 0 when the byte there
// starts none (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t sequenceLength(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // Narrowing the second byte is enough to shut out the invalid values: ED A0 would begin
    // U+D800, so after ED it may reach only 9F.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid; the reads below rely on this bound.
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Whether the sequence of `length` bytes at `at` is a control character, C0 (with
// DEL) or C1: a newline would split a message on standard error and a line of the
// summaries' readers, an ESC or a CSI would reach the terminal as a command.
bool isControl(const std::string& s, std::size_t at, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (length == 1) return b0 < 0x20 || b0 == 0x7F;
  return length == 2 && b0 == 0xC2 && static_cast<unsigned char>(s[at + 1]) <= 0x9F;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string escapeBytes(const std::string& bytes, std::size_t limit) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequenceLength(bytes, at);
    std::string piece;
    if (length == 0 || isControl(bytes, at, length)) {
      // A stray byte alone; a control character byte by byte.
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        piece += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      }
      at += std::max<std::size_t>(length, 1);
    } else if (bytes[at] == '\\') {
      piece = "\\\\";
      at += 1;
    } else {
      piece = bytes.substr(at, length);
      at += length;
    }
    if (out.size() + piece.size() > limit) break;
    out += piece;
  }
  return out;
}

std::string escapeBytes(const std::string& bytes) { return escapeBytes(bytes, std::string::npos); }

std::string unescapeBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      // Skipping the second backslash keeps it from opening a hex escape: \\x41 gives the four
      // characters \x41.
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace histseg::batch
