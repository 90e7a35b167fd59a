// What the writers of the formats share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// objects.geojson written one object at a time, from the rings traced for it: the
// GeoJSON and the ROI zip of one export share one trace of every object.
class GeoJsonWriter {
 public:
  // Into the file at `path`, or kept whole when it is null.
  GeoJsonWriter(const Source& source, const std::string* path);
  void add(std::uint32_t id, std::vector<TracedRing> rings);
  // Writes the end and closes the file; the text when kept whole.
  std::string finish();

 private:
  const std::string& classification(const std::string& levelField);
  const Source& source_;
  Sink sink_;
  std::vector<std::string> keys_;
  std::map<std::string, std::string> classes_;
  bool first_ = true;
};

// objects.roi.zip gathered one object at a time, written whole by write().
class RoiZipWriter {
 public:
  explicit RoiZipWriter(std::uint32_t count) : spans_(count + 1, {0, 0}) {}
  void add(std::uint32_t id, const std::vector<TracedRing>& rings);
  void write(const std::string& path) const;

 private:
  // Every ROI in one block that outlives the archive: libzip reads its sources when
  // it closes the archive.
  std::string block_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// The checks of writeOmeZarr other than those of checkSource: made before any
// format of an export is written.
void checkOmeZarr(const Source& source, std::size_t chunk);

// writeOmeZarr of a source already checked (checkSource and checkOmeZarr).
std::vector<std::string> writeCheckedOmeZarr(const Source& source, const std::string& dir,
                                             std::size_t chunk);

}  // namespace histseg::exports::detail
