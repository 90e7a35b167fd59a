// objects.csv read back, the formats' names and the writing of them all.
#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>

#include "exports/detail.hpp"
#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

// Gives one field more than there are commas: "a,,b" yields "a", "" and "b", and an empty line
// yields one empty field. A trailing comma leaves start at the line's size, where substr still
// returns an empty view.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.emplace_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

std::size_t columnOf(const std::vector<std::string>& columns, const char* name) {
  const auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) {
    throw std::invalid_argument(std::string("objects.csv: no column \"") + name + "\"");
  }
  return static_cast<std::size_t>(it - columns.begin());
}

}  // namespace

ObjectTable parseObjectsCsv(std::string_view text) {
  ObjectTable table;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline. With one, start lands on the text's size and the loop
    // ends, so no empty row follows: for "a\n" end is 1 and start becomes 2.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    ++lineNumber;
    // Fields are split at every comma, so a quoted field, which could hold a comma of its own, is
    // refused rather than cut apart.
    if (line.find('"') != std::string_view::npos) {
      throw std::invalid_argument("objects.csv: line " + std::to_string(lineNumber) +
                                  " holds a quoted field");
    }
    if (lineNumber == 1) {
      table.columns = fieldsOf(line);
      table.idColumn = columnOf(table.columns, "id");
      table.levelColumn = columnOf(table.columns, "level");
      continue;
    }
    std::vector<std::string> fields = fieldsOf(line);
    const std::string expected = std::to_string(table.rows.size() + 1);
    if (fields.size() != table.columns.size() || fields[table.idColumn] != expected) {
      throw std::invalid_argument("objects.csv: line " + std::to_string(lineNumber) +
                                  " is not the row of object " + expected);
    }
    table.rows.push_back(std::move(fields));
  }
  // Reached with no lines only when the text is empty; a header alone gives a table without rows.
  if (lineNumber == 0) throw std::invalid_argument("objects.csv: no header");
  return table;
}

std::string className(std::int32_t level) { return "level " + std::to_string(level); }

// Names are matched exactly, without trimming blanks, and a repeated name sets the same bit again.
// "geojson,ome-zarr" gives 1 | 4 = 5. An empty text or a trailing comma produces an empty name,
// which ends in the throw.
unsigned parseFormats(std::string_view text) {
  unsigned formats = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view name = text.substr(start, comma == text.npos ? text.npos : comma - start);
    if (name == "geojson") {
      formats |= kGeoJson;
    } else if (name == "imagej") {
      formats |= kImageJ;
    } else if (name == "ome-zarr") {
      formats |= kOmeZarr;
    } else {
      throw std::invalid_argument("\"" + std::string(name) +
                                  "\" is not a format (give geojson, imagej or ome-zarr, "
                                  "separated by commas)");
    }
    if (comma == text.npos) return formats;
    start = comma + 1;
  }
}

std::vector<std::string> writeExports(const Source& source, unsigned formats,
                                      const std::string& folder) {
  // One pass over the labels checks them and finds the boxes, and each object is
  // traced once for both formats of outlines: every format written alone would pay
  // for both again.
  const std::vector<Box> boxes = detail::checkedBoxes(source);
  // Made before the GeoJSON writer opens its file, so a missing gray image or a bad level leaves
  // the folder untouched.
  if ((formats & kOmeZarr) != 0) detail::checkOmeZarr(source, kOmeZarrChunk);
  std::vector<std::string> written;
  if ((formats & (kGeoJson | kImageJ)) != 0) {
    const std::string geoJsonPath = folder + "/" + kGeoJsonName;
    // Constructing the writer creates the file, so it is held as an optional and made only when
    // the format is asked for.
    std::optional<detail::GeoJsonWriter> geoJson;
    if ((formats & kGeoJson) != 0) geoJson.emplace(source, &geoJsonPath);
    const auto count = static_cast<std::uint32_t>(source.table->rows.size());
    std::optional<detail::RoiZipWriter> rois;
    if ((formats & kImageJ) != 0) rois.emplace(count);
    Tracer tracer;
    for (std::uint32_t id = 1; id <= count; ++id) {
      std::vector<TracedRing> rings = tracer.rings(source.labels, id, boxes[id]);
      // The ROI writer only reads the rings, so it goes first; the GeoJSON writer takes them by
      // move and leaves nothing to reuse.
      if (rois) rois->add(id, rings);
      if (geoJson) geoJson->add(id, std::move(rings));
    }
    if (geoJson) {
      geoJson->finish();
      written.emplace_back(kGeoJsonName);
    }
    if (rois) {
      rois->write(folder + "/" + kRoiZipName);
      written.emplace_back(kRoiZipName);
    }
  }
  if ((formats & kOmeZarr) != 0) {
    const std::string dir = folder + "/" + kOmeZarrName;
    // The checked variant is called because the labels were already scanned above; writeOmeZarr
    // would read every pixel again.
    for (std::string& f : detail::writeCheckedOmeZarr(source, dir, kOmeZarrChunk)) {
      written.push_back(std::move(f));
    }
  }
  return written;
}

}  // namespace histseg::exports
