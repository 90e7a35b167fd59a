// objects.geojson: the objects as detections of a FeatureCollection (RFC 7946).
#include <map>
#include <stdexcept>
#include <string>

#include "exports/detail.hpp"
#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

// The ring must hold at least one point, as the index is taken modulo its size. For 4 points i
// runs from 0 to 4, and 4 % 4 = 0 brings the first point back as the fifth position.
void appendRing(std::string& out, const Ring& ring) {
  out += '[';
  // GeoJSON closes a ring by repeating its first position.
  for (std::size_t i = 0; i <= ring.size(); ++i) {
    const Point p = ring[i % ring.size()];
    if (i != 0) out += ',';
    out += '[';
    detail::appendInteger(out, p.x);
    out += ',';
    detail::appendInteger(out, p.y);
    out += ']';
  }
  out += ']';
}

void appendPolygon(std::string& out, const Polygon& polygon) {
  out += '[';
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (i != 0) out += ',';
    appendRing(out, polygon[i]);
  }
  out += ']';
}

// A MultiPolygon needs one more level of brackets than a Polygon. The caller, add(), has already
// returned when there are no polygons.
void appendGeometry(std::string& out, const std::vector<Polygon>& polygons) {
  if (polygons.size() == 1) {
    out += "{\"type\":\"Polygon\",\"coordinates\":";
    appendPolygon(out, polygons[0]);
  } else {
    out += "{\"type\":\"MultiPolygon\",\"coordinates\":[";
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      if (i != 0) out += ',';
      appendPolygon(out, polygons[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

namespace detail {

// Opens the file through the sink and reads the table, so the source must be checked before this
// runs. Only a reference to the source is kept, so it must outlive the writer. The column names
// are escaped once here, colon included, because every feature repeats them.
GeoJsonWriter::GeoJsonWriter(const Source& source, const std::string* path)
    : source_(source), sink_(path) {
  for (const std::string& column : source.table->columns) {
    std::string key;
    appendJsonString(key, column);
    keys_.push_back(key + ":");
  }
  sink_.text() += "{\"type\":\"FeatureCollection\",\"features\":[";
}

// The classification of each level, written once.
const std::string& GeoJsonWriter::classification(const std::string& levelField) {
  // The cache is keyed by the field's text, so a repeated level is neither parsed nor looked up
  // again. The reference handed back stays valid because a map does not move its entries on
  // insertion.
  auto it = classes_.find(levelField);
  if (it != classes_.end()) return it->second;
  std::int32_t level = 0;
  try {
    level = std::stoi(levelField);
  } catch (const std::exception&) {
    throw std::invalid_argument("objects.csv: \"" + levelField + "\" is not a level");
  }
  const Rgb c = colourOf(source_, level);
  std::string t = "{\"name\":";
  appendJsonString(t, className(level));
  t += ",\"color\":[" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
       std::to_string(c.b) + "]}";
  return classes_.emplace(levelField, std::move(t)).first->second;
}

void GeoJsonWriter::add(std::uint32_t id, std::vector<TracedRing> rings) {
  const std::vector<Polygon> polygons = polygonsOf(std::move(rings));
  // An object of the table without pixels (none is known) has no geometry.
  if (polygons.empty()) return;
  const ObjectTable& table = *source_.table;
  std::string& out = sink_.text();
  // The separator goes before a feature, and only after the test for empty polygons, so a skipped
  // object leaves no stray comma.
  out += first_ ? "\n" : ",\n";
  first_ = false;
  out += "{\"type\":\"Feature\",\"geometry\":";
  appendGeometry(out, polygons);
  const std::vector<std::string>& row = table.rows[id - 1];
  out += ",\"properties\":{\"objectType\":\"detection\",\"id\":";
  appendInteger(out, id);
  out += ",\"classification\":";
  out += classification(row[table.levelColumn]);
  out += ",\"measurements\":{";
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (c != 0) out += ',';
    out += keys_[c];
    appendJsonValue(out, row[c]);
  }
  out += "}}}";
  // Spilling here, after the closing braces, means the text built for a feature is complete before
  // it can be written out.
  sink_.spill();
}

std::string GeoJsonWriter::finish() {
  sink_.text() += "\n]}\n";
  sink_.finish();
  // For a file the sink has already emptied its text, so this returns an empty string; without one
  // it is the whole document.
  return std::move(sink_.text());
}

}  // namespace detail

namespace {

std::string write(const Source& source, const std::string* path) {
  // The check comes before the writer is made, since making it opens the file and would truncate
  // an existing one even for a source that is then refused.
  const std::vector<Box> boxes = detail::checkedBoxes(source);
  detail::GeoJsonWriter writer(source, path);
  Tracer tracer;
  const auto count = static_cast<std::uint32_t>(source.table->rows.size());
  for (std::uint32_t id = 1; id <= count; ++id) {
    writer.add(id, tracer.rings(source.labels, id, boxes[id]));
  }
  return writer.finish();
}

}  // namespace

void writeGeoJson(const Source& source, const std::string& path) { write(source, &path); }

std::string geoJson(const Source& source) { return write(source, nullptr); }

}  // namespace histseg::exports
