/*
 * Gathers what the export writers share: checks of a source, the class colour lookup, functions
 * that append JSON to a string, and a file sink that buffers text. A source is checked first,
 * because the writers then use labels and ids as indexes without testing them again. Text is then
 * appended to the sink's buffer, with spill() called between pieces and finish() once at the end.
 */
#include "exports/detail.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace histseg::exports::detail {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// The grammar of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const std::string& s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero has to stand alone: for "007" one zero is taken, i stops at 1, and the last
  // test fails because the size is 3.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

namespace {

void checkTable(const Source& source) {
  if (source.table == nullptr) throw std::invalid_argument("exports: no objects table");
  const LabelImage& l = source.labels;
  if (l.width * l.height > 0 && l.labels == nullptr) {
    throw std::invalid_argument("exports: the label image has no data");
  }
  if (l.width > 0x7fffffff || l.height > 0x7fffffff) {
    throw std::invalid_argument("exports: the label image is too large");
  }
  // Keeps the count below the largest 32-bit value, so the cast to uint32_t is exact, count + 1
  // does not wrap and a loop over id <= count ends.
  if (source.table->rows.size() >= 0xffffffffU) {
    throw std::invalid_argument("exports: too many objects");
  }
}

void refuseLabel(std::uint32_t label, std::size_t count) {
  throw std::invalid_argument("exports: label " + std::to_string(label) + " is past the table's " +
                              std::to_string(count) + " objects");
}

}  // namespace

std::vector<Box> checkedBoxes(const Source& source) {
  checkTable(source);
  const auto count = static_cast<std::uint32_t>(source.table->rows.size());
  std::uint32_t largest = 0;
  // Finding the boxes also yields the largest label, so one comparison replaces a second pass over
  // the pixels. Callers index the result by id, from 1 to count.
  std::vector<Box> boxes = boxesOf(source.labels, count, &largest);
  if (largest > count) refuseLabel(largest, count);
  return boxes;
}

void checkSource(const Source& source) {
  checkTable(source);
  const LabelImage& l = source.labels;
  const std::size_t count = source.table->rows.size();
  for (std::size_t i = 0; i < l.width * l.height; ++i) {
    // Ids start at 1, so label 0 belongs to no object and passes.
    if (l.labels[i] > count) refuseLabel(l.labels[i], count);
  }
}

Rgb colourOf(const Source& source, std::int32_t level) {
  for (const ClassColour& c : source.colours) {
    if (c.level == level) return c.colour;
  }
  return {128, 128, 128};
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and be taken for a control
    // character below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendJsonValue(std::string& out, const std::string& field) {
  if (field.empty()) {
    out += "null";
  } else if (isJsonNumber(field)) {
    out += field;
  } else {
    appendJsonString(out, field);
  }
}

Sink::Sink(const std::string* path) {
  // With no file, flush() and spill() do nothing and the text just grows.
  if (path == nullptr) return;
  path_ = *path;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

Sink::~Sink() {
  if (file_ != nullptr) std::fclose(file_);
}

void Sink::flush() {
  if (file_ == nullptr || text_.empty()) return;
  if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size()) {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
  text_.clear();
}

void Sink::spill() {
  if (text_.size() >= kBlock) flush();
}

void Sink::finish() {
  flush();
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  // Cleared before closing: the stream is gone even when fclose fails, and the destructor must not
  // close it again after the throw.
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace histseg::exports::detail
