// objects.geojson: the objects as detections of a FeatureCollection (RFC 7946).
#include <map>
#include <stdexcept>
#include <string>

#include "exports/detail.hpp"
#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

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

// The classification of each level, written once.
class Classifications {
 public:
  explicit Classifications(const Source& source) : source_(source) {}
  const std::string& of(const std::string& levelField) {
    auto it = text_.find(levelField);
    if (it != text_.end()) return it->second;
    std::int32_t level = 0;
    try {
      level = std::stoi(levelField);
    } catch (const std::exception&) {
      throw std::invalid_argument("objects.csv: \"" + levelField + "\" is not a level");
    }
    const Rgb c = detail::colourOf(source_, level);
    std::string t = "{\"name\":";
    detail::appendJsonString(t, className(level));
    t += ",\"color\":[" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
         std::to_string(c.b) + "]}";
    return text_.emplace(levelField, std::move(t)).first->second;
  }

 private:
  const Source& source_;
  std::map<std::string, std::string> text_;
};

void write(const Source& source, const std::vector<Box>& boxes, detail::Sink& sink) {
  const ObjectTable& table = *source.table;
  const auto count = static_cast<std::uint32_t>(table.rows.size());
  std::vector<std::string> keys;
  for (const std::string& column : table.columns) {
    std::string key;
    detail::appendJsonString(key, column);
    keys.push_back(key + ":");
  }
  Classifications classes(source);
  Tracer tracer;
  std::string& out = sink.text();
  out += "{\"type\":\"FeatureCollection\",\"features\":[";
  bool first = true;
  for (std::uint32_t id = 1; id <= count; ++id) {
    const std::vector<Polygon> polygons = polygonsOf(tracer.rings(source.labels, id, boxes[id]));
    // An object of the table without pixels (none is known) has no geometry.
    if (polygons.empty()) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += "{\"type\":\"Feature\",\"geometry\":";
    appendGeometry(out, polygons);
    const std::vector<std::string>& row = table.rows[id - 1];
    out += ",\"properties\":{\"objectType\":\"detection\",\"id\":";
    detail::appendInteger(out, id);
    out += ",\"classification\":";
    out += classes.of(row[table.levelColumn]);
    out += ",\"measurements\":{";
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out += ',';
      out += keys[c];
      detail::appendJsonValue(out, row[c]);
    }
    out += "}}}";
    sink.spill();
  }
  out += "\n]}\n";
  sink.finish();
}

}  // namespace

void writeGeoJson(const Source& source, const std::string& path) {
  const std::vector<Box> boxes = detail::checkedBoxes(source);
  detail::Sink sink(&path);
  write(source, boxes, sink);
}

std::string geoJson(const Source& source) {
  const std::vector<Box> boxes = detail::checkedBoxes(source);
  detail::Sink sink(nullptr);
  write(source, boxes, sink);
  return std::move(sink.text());
}

}  // namespace histseg::exports
