/*
 * Builds the summary rows of a batch and turns them into JSON and CSV, and reads a row back from
 * its JSON object. Reading works on a copy of the object from which each known key is removed once
 * read, so that what remains can be kept in the row and written out again by toJson. Text is
 * escaped once, when a row is built, and the writers use it as it stands. The CSV is for output
 * only: it drops distinctions that the JSON keeps, such as an absent key against a null one.
 */
#include "batch/summary.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "batch/byte_text.hpp"
#include "batch/csv.hpp"
#include "histseg/constants.hpp"

namespace histseg::batch {

using nlohmann::json;

namespace {

// Each message is escaped before it is joined, so {"a", "b"} gives "a; b". No separator is written
// while the text is still empty.
std::string joinMessages(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "; ";
    out += escapeBytes(m);
  }
  return out;
}

std::vector<std::string> escapedList(const std::vector<std::string>& texts) {
  std::vector<std::string> list;
  for (const std::string& t : texts) list.push_back(escapeBytes(t));
  return list;
}

// ---- JSON ------------------------------------------------------------------------

template <class T>
json nullable(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json medianList(const std::vector<std::optional<double>>& medians) {
  json list = json::array();
  for (const std::optional<double>& m : medians) list.push_back(nullable(m));
  return list;
}

// The readers of one value: false when it is not of the type the row holds there.
bool read(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool read(const json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return false;
  // A value above INT64_MAX would turn negative in the conversion below, so it is refused.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX) return false;
  out = v.get<std::int64_t>();
  return true;
}
bool read(const json& v, std::uint64_t& out) {
  // The parser stores integers without a minus sign as unsigned, so a count read from a file
  // passes, while -1 and 5.0 are refused.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}
bool read(const json& v, double& out) {
  // Integers pass too: a share written as 1 is read as 1.0.
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}
template <class T>
bool read(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // The value is created before it is read, so a failed read leaves a default one behind; the
  // caller must then drop the result.
  return read(v, out.emplace());
}
// The overload for optionals has to stay declared above this one: the median areas are a list of
// optionals, and the call in this body would not find an overload declared later.
template <class T>
bool read(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  out.assign(v.size(), T{});
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!read(v[i], out[i])) return false;
  }
  return true;
}

// Reads the key every version writes, and takes it out of `rest`.
template <class T>
bool take(json& rest, const char* key, T& out) {
  // A missing key and a value of the wrong type fail alike and leave `rest` as it was.
  const auto it = rest.find(key);
  if (it == rest.end() || !read(*it, out)) return false;
  rest.erase(it);
  return true;
}

// Reads a key a later version added, absent or not.
template <class T>
bool takeAdded(json& rest, const char* key, Added<T>& out) {
  if (!rest.contains(key)) {
    out.reset();
    return true;
  }
  // For a nested optional this gives three states: no key leaves the outer one empty, null fills
  // the outer one only, and a value fills both. For a plain type such as the flags, null is
  // refused.
  return take(rest, key, out.emplace());
}

// The four keys stand or fall together: with none of them the row has no objects, but with only
// "objects" present the read fails, and with it the whole row. The choice and the dropped counts
// may each be absent.
bool takeObjects(json& rest, std::optional<ObjectCounts>& out) {
  const char* keys[] = {"object_levels", "object_counts", "median_areas", "objects"};
  if (std::none_of(std::begin(keys), std::end(keys),
                   [&](const char* k) { return rest.contains(k); })) {
    out.reset();
    return true;
  }
  ObjectCounts& o = out.emplace();
  return take(rest, keys[0], o.levels) && take(rest, keys[1], o.counts) &&
         take(rest, keys[2], o.medianAreas) && take(rest, keys[3], o.total) &&
         takeAdded(rest, "object_choice", o.choice) &&
         takeAdded(rest, "dropped_small", o.droppedSmall) &&
         takeAdded(rest, "dropped_specks", o.droppedSpecks) &&
         takeAdded(rest, "dropped_border", o.droppedBorder);
}

// ---- CSV -------------------------------------------------------------------------

std::string text(const std::string& value) { return value; }
std::string text(std::int64_t value) { return std::to_string(value); }
std::string text(std::uint64_t value) { return std::to_string(value); }
// Four decimals for shares, median areas and the unclassified share alike: 0.25 becomes "0.2500".
std::string text(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  return buf;
}
template <class T>
std::string text(const std::optional<T>& value) {
  return value ? text(*value) : std::string();
}

// One field per element, empty ones too: the lists of a row stay aligned (a level
// without objects has an empty median area, first or not).
template <class T>
std::string joined(const std::vector<T>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The separator depends on the position, not on the text so far, so a missing first median
    // followed by 12.5 gives ";12.5000".
    if (i > 0) out += ';';
    out += text(list[i]);
  }
  return out;
}
template <class T>
std::string joined(const std::optional<std::vector<T>>& list) {
  return list ? joined(*list) : std::string();
}

}  // namespace

json toJson(const SummaryRow& row) {
  // The unknown keys go in first, so that a known key of the same name overwrites them. The order
  // of the assignments does not show in the output, since this JSON type sorts its keys.
  json out = row.others.is_object() ? row.others : json::object();
  out["input"] = row.input;
  out["status"] = row.status;
  out["folder"] = nullable(row.folder);
  out["width"] = nullable(row.width);
  out["height"] = nullable(row.height);
  out["classes"] = nullable(row.classes);
  out["limits"] = row.limits;
  out["levels"] = row.levels;
  out["pixels"] = row.pixels;
  out["shares"] = row.shares;
  out["widths"] = row.widths;
  out["message"] = row.message;
  out["messages"] = row.messages;
  // The outer optional decides whether the key is written at all, the inner one whether its value
  // is null. A row read without the key is thus written without it.
  if (row.maskPixels) out["mask_pixels"] = nullable(*row.maskPixels);
  if (row.window) out["window"] = nullable(*row.window);
  if (row.flags) out["flags"] = *row.flags;
  if (row.unclassified) out["unclassified"] = nullable(*row.unclassified);
  if (row.channel) out["channel"] = nullable(*row.channel);
  if (row.objects) {
    out["object_levels"] = row.objects->levels;
    out["object_counts"] = row.objects->counts;
    out["median_areas"] = medianList(row.objects->medianAreas);
    out["objects"] = row.objects->total;
    if (row.objects->choice) out["object_choice"] = *row.objects->choice;
    if (row.objects->droppedSmall) out["dropped_small"] = *row.objects->droppedSmall;
    if (row.objects->droppedSpecks) out["dropped_specks"] = *row.objects->droppedSpecks;
    if (row.objects->droppedBorder) out["dropped_border"] = *row.objects->droppedBorder;
  }
  return out;
}

std::optional<SummaryRow> fromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  SummaryRow row;
  // A copy, because take() erases the keys it has read.
  json rest = value;
  const bool ok =
      take(rest, "input", row.input) && take(rest, "status", row.status) &&
      take(rest, "folder", row.folder) && take(rest, "width", row.width) &&
      take(rest, "height", row.height) && take(rest, "classes", row.classes) &&
      take(rest, "limits", row.limits) && take(rest, "levels", row.levels) &&
      take(rest, "pixels", row.pixels) && take(rest, "shares", row.shares) &&
      take(rest, "widths", row.widths) && take(rest, "message", row.message) &&
      take(rest, "messages", row.messages) && takeAdded(rest, "mask_pixels", row.maskPixels) &&
      takeAdded(rest, "window", row.window) && takeAdded(rest, "flags", row.flags) &&
      takeAdded(rest, "unclassified", row.unclassified) &&
      takeAdded(rest, "channel", row.channel) && takeObjects(rest, row.objects);
  if (!ok) return std::nullopt;
  // Only the keys that no reader took are left now.
  row.others = std::move(rest);
  return row;
}

// Flags and channel are not set here and stay absent until the caller fills them in, as
// analysedRow does.
SummaryRow okRow(const std::string& input, const std::string& folder, int width, int height,
                 const Result& result, const ImageFigures* figures,
                 const std::vector<LevelClass>* classList) {
  const std::vector<LevelClass>& classes = classList != nullptr ? *classList : result.classes;
  SummaryRow row;
  row.input = escapeBytes(input);
  row.status = "ok";
  row.folder = folder;
  row.width = width;
  row.height = height;
  row.classes = classes.size();
  // With nothing counted, the grid's numbers are used, which also keeps the divisions by `counted`
  // below away from zero.
  const bool own = figures != nullptr && figures->counted > 0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const LevelClass& c = classes[i];
    row.limits.push_back(c.lastGray);
    row.levels.push_back(c.level);
    // A class with 250 of 1000 counted pixels gets the share 0.25. A class beyond the end of
    // `classPixels` falls back to its own count over the grid's pixels.
    if (own && i < figures->classPixels.size()) {
      row.pixels.push_back(figures->classPixels[i]);
      row.shares.push_back(static_cast<double>(figures->classPixels[i]) /
                           static_cast<double>(figures->counted));
    } else {
      // A negative count is raised to 0 first; the cast to unsigned would make it a huge number.
      row.pixels.push_back(static_cast<std::uint64_t>(std::max(c.pixels, 0L)));
      row.shares.push_back(static_cast<double>(c.pixels) / kPixelCount);
    }
  }
  for (const FitRecord& f : result.fits) {
    // Fits without a peak are skipped, so the widths do not line up with the classes by index.
    if (f.peaked) row.widths.push_back(f.width);
  }
  row.message = joinMessages(result.messages);
  row.messages = escapedList(result.messages);
  // Assigning an inner optional fills the outer one even when there is no mask, so the key is
  // written as null, not left out. The window below works the same way.
  row.maskPixels = figures != nullptr ? figures->maskPixels : std::nullopt;
  row.window = figures != nullptr && !figures->window.empty()
                   ? std::optional<std::string>(figures->window)
                   : std::nullopt;
  row.unclassified =
      own ? static_cast<double>(figures->unclassified) / static_cast<double>(figures->counted)
          : static_cast<double>(std::max(result.unclassified, 0L)) / kPixelCount;
  return row;
}

// Keeps the list and the joined text in step. The joined text is escaped already, so only the new
// part is escaped before it is appended.
void addRowMessage(SummaryRow& row, const std::string& message) {
  const std::string escaped = escapeBytes(message);
  row.messages.push_back(escaped);
  row.message = row.message.empty() ? escaped : row.message + "; " + escaped;
}

SummaryRow errorRow(const std::string& input, std::optional<int> width,
                    std::optional<int> height, const std::string& message) {
  SummaryRow row;
  row.input = escapeBytes(input);
  row.status = "error";
  row.width = width;
  row.height = height;
  row.message = escapeBytes(message);
  row.messages = {row.message};
  // An empty emplace() fills only the outer optional, so these keys appear as null in the JSON;
  // the flags become an empty list.
  row.maskPixels.emplace();
  row.window.emplace();
  row.flags.emplace();
  row.unclassified.emplace();
  row.channel.emplace();
  return row;
}

// The names must keep the order of the fields in csvRow, as nothing else ties the two together.
// The total number of objects has no column.
std::string csvHeader() {
  return csvRecord({"input", "status", "width", "height", "classes", "limits", "message",
                    "folder", "levels", "pixels", "shares", "widths", "mask_pixels", "window",
                    "object_levels", "object_counts", "median_areas", "object_choice",
                    "dropped_small", "dropped_specks", "dropped_border", "flags", "unclassified",
                    "channel"});
}

std::string csvRow(const SummaryRow& row) {
  const ObjectCounts* o = row.objects ? &*row.objects : nullptr;
  // Absent and null values both end up as an empty field, so each record has as many fields as the
  // header.
  return csvRecord({row.input, row.status, text(row.width), text(row.height), text(row.classes),
                    joined(row.limits), row.message, text(row.folder), joined(row.levels),
                    joined(row.pixels), joined(row.shares), joined(row.widths),
                    row.maskPixels ? text(*row.maskPixels) : "",
                    row.window ? text(*row.window) : "", o ? joined(o->levels) : "",
                    o ? joined(o->counts) : "", o ? joined(o->medianAreas) : "",
                    o ? text(o->choice) : "", o ? text(o->droppedSmall) : "",
                    o ? text(o->droppedSpecks) : "", o ? text(o->droppedBorder) : "",
                    joined(row.flags), row.unclassified ? text(*row.unclassified) : "",
                    row.channel ? text(*row.channel) : ""});
}

std::string jsonLine(const SummaryRow& row) {
  // Without indentation the dump has no line breaks, and those inside strings are escaped, so a
  // row always takes exactly one line.
  return toJson(row).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

SummaryTexts summaryTexts(const std::vector<SummaryRow>& rows) {
  // Without rows the CSV is the header alone and the JSON text is empty.
  SummaryTexts texts{csvHeader(), ""};
  for (const SummaryRow& row : rows) {
    texts.csv += csvRow(row);
    texts.jsonl += jsonLine(row);
  }
  return texts;
}

}  // namespace histseg::batch
