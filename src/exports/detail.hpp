// What the writers of the formats share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "exports/exports.hpp"

namespace histseg::exports::detail {

// Throws std::invalid_argument unless `source` holds a table and labels that cover
// the image with no label past the table's objects.
void checkSource(const Source& source);

// The boxes of the objects (boxesOf), after the checks of checkSource made on the way.
std::vector<Box> checkedBoxes(const Source& source);

Rgb colourOf(const Source& source, std::int32_t level);

// A field of the table as a JSON value: a number as written, null when empty, else
// a string.
void appendJsonValue(std::string& out, const std::string& field);

// A JSON string of `text` (quoted and escaped).
void appendJsonString(std::string& out, const std::string& text);

void appendInteger(std::string& out, std::int64_t value);

// Text written to a file in blocks, or kept whole when no file is given.
class Sink {
 public:
  explicit Sink(const std::string* path);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  std::string& text() { return text_; }
  // Writes the text out once it is long enough to be worth a write.
  void spill();
  // Writes the rest and closes the file; throws std::runtime_error naming it.
  void finish();

 private:
  void flush();
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string text_;
};

}  // namespace histseg::exports::detail
