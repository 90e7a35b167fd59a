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

std::string joinMessages(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "; ";
    out += escapeBytes(m);
  }
  return out;
}

json escapedList(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const std::string& t : texts) list.push_back(escapeBytes(t));
  return list;
}

std::string text(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", value.get<double>());
    return buf;
  }
  return value.dump();
}

// One field per element, empty ones too: the lists of a row stay aligned (a level
// without objects has an empty median area, first or not).
std::string joined(const json& list) {
  if (!list.is_array()) return "";
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ';';
    out += text(list[i]);
  }
  return out;
}

std::string field(const json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : text(*it);
}

std::string listField(const json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : joined(*it);
}

}  // namespace

json okRow(const std::string& input, const std::string& folder, int width, int height,
           const Result& result, const ImageFigures* figures,
           const std::vector<LevelClass>* classList) {
  const std::vector<LevelClass>& classes = classList != nullptr ? *classList : result.classes;
  json limits = json::array(), levels = json::array(), pixels = json::array(),
       shares = json::array(), widths = json::array();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const LevelClass& c = classes[i];
    limits.push_back(c.lastGray);
    levels.push_back(c.level);
    if (figures != nullptr && i < figures->classPixels.size() && figures->counted > 0) {
      pixels.push_back(figures->classPixels[i]);
      shares.push_back(static_cast<double>(figures->classPixels[i]) /
                       static_cast<double>(figures->counted));
    } else {
      pixels.push_back(c.pixels);
      shares.push_back(static_cast<double>(c.pixels) / kPixelCount);
    }
  }
  for (const FitRecord& f : result.fits) {
    if (f.peaked) widths.push_back(f.width);
  }
  const bool own = figures != nullptr && figures->counted > 0;
  const double unclassified =
      own ? static_cast<double>(figures->unclassified) / static_cast<double>(figures->counted)
          : static_cast<double>(std::max(result.unclassified, 0L)) / kPixelCount;
  return {{"input", escapeBytes(input)},
          {"status", "ok"},
          {"folder", folder},
          {"width", width},
          {"height", height},
          {"classes", classes.size()},
          {"limits", limits},
          {"levels", levels},
          {"pixels", pixels},
          {"shares", shares},
          {"widths", widths},
          {"message", joinMessages(result.messages)},
          {"messages", escapedList(result.messages)},
          {"mask_pixels", figures != nullptr && figures->maskPixels ? json(*figures->maskPixels)
                                                                     : json(nullptr)},
          {"window", figures != nullptr && !figures->window.empty() ? json(figures->window)
                                                                    : json(nullptr)},
          {"unclassified", unclassified}};
}

void addRowMessage(json& row, const std::string& message) {
  const std::string escaped = escapeBytes(message);
  json& messages = row["messages"];
  if (!messages.is_array()) messages = json::array();
  messages.push_back(escaped);
  std::string joined = row.value("message", "");
  row["message"] = joined.empty() ? escaped : joined + "; " + escaped;
}

json errorRow(const std::string& input, std::optional<int> width, std::optional<int> height,
              const std::string& message) {
  return {{"input", escapeBytes(input)},
          {"status", "error"},
          {"folder", nullptr},
          {"width", width ? json(*width) : json(nullptr)},
          {"height", height ? json(*height) : json(nullptr)},
          {"classes", nullptr},
          {"limits", json::array()},
          {"levels", json::array()},
          {"pixels", json::array()},
          {"shares", json::array()},
          {"widths", json::array()},
          {"message", escapeBytes(message)},
          {"messages", json::array({escapeBytes(message)})},
          {"mask_pixels", nullptr},
          {"window", nullptr},
          {"flags", json::array()},
          {"unclassified", nullptr}};
}

std::string csvHeader() {
  return csvRecord({"input", "status", "width", "height", "classes", "limits", "message",
                    "folder", "levels", "pixels", "shares", "widths", "mask_pixels", "window",
                    "object_levels", "object_counts", "median_areas", "object_choice",
                    "dropped_small", "dropped_specks", "dropped_border", "flags", "unclassified"});
}

std::string csvRow(const json& row) {
  return csvRecord({field(row, "input"), field(row, "status"), field(row, "width"),
                    field(row, "height"), field(row, "classes"), listField(row, "limits"),
                    field(row, "message"), field(row, "folder"), listField(row, "levels"),
                    listField(row, "pixels"), listField(row, "shares"),
                    listField(row, "widths"), field(row, "mask_pixels"), field(row, "window"),
                    listField(row, "object_levels"), listField(row, "object_counts"),
                    listField(row, "median_areas"), field(row, "object_choice"),
                    field(row, "dropped_small"), field(row, "dropped_specks"),
                    field(row, "dropped_border"), listField(row, "flags"),
                    field(row, "unclassified")});
}

std::string jsonLine(const json& row) {
  return row.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

SummaryTexts summaryTexts(const std::vector<json>& rows) {
  SummaryTexts texts{csvHeader(), ""};
  for (const json& row : rows) {
    texts.csv += csvRow(row);
    texts.jsonl += jsonLine(row);
  }
  return texts;
}

}  // namespace histseg::batch
