// objects.csv and the --objects argument.
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "objects/objects.hpp"

namespace histseg::objects {
namespace {

// Decimals of every real number of the table: a hundredth of a percent of a pixel
// for centroids and lengths, more than gray levels or circularities need.
constexpr int kDecimals = 4;

// The 24 characters hold the longest 64-bit value, 19 digits and a sign, so the conversion cannot
// run out of room and its error code needs no test.
void appendInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Fixed decimals by std::to_chars: correctly rounded and independent of the locale.
void appendReal(std::string& out, double value) {
  if (std::isnan(value)) return;  // an empty field
  if (value == 0) value = 0;      // no "-0.0000"
  // With a sign, the point and four decimals that makes 315 characters at most.
  char buffer[340];               // the largest double has 309 digits before the point
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kDecimals);
  if (result.ec != std::errc()) throw std::length_error("objects.csv: a number too long to write");
  out.append(buffer, result.ptr);
}

}  // namespace

// Levels come back in the order given, and an empty vector stands for "auto". The words "darker"
// and "brighter" are handled by parseChoice before it calls here; passed directly, they throw as
// items that are not numbers.
std::vector<std::int32_t> parseLevels(std::string_view text) {
  if (text == "auto") return {};
  if (text.empty())
    throw std::invalid_argument(
        "objects: empty list of levels (give \"auto\", \"darker\", \"brighter\" or levels like 25,50)");
  std::vector<std::int32_t> levels;
  std::size_t start = 0;
  // For "25,50" the first turn takes "25" and moves start to 3, the second finds no comma, takes
  // "50" and ends. A trailing comma, as in "25,", leaves an empty last item, which throws.
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::int32_t level = 0;
    const auto result = std::from_chars(item.data(), item.data() + item.size(), level);
    // The whole item must be consumed: "25x" stops at the x, and " 50" or "+50" does not parse at
    // all. A number too large for 32 bits is still consumed to its end, so it passes here and gets
    // its own message below.
    if (item.empty() || result.ec == std::errc::invalid_argument || result.ptr != item.data() + item.size()) {
      throw std::invalid_argument("objects: \"" + std::string(item) + "\" in \"" + std::string(text) +
                                  "\" is not a level (give \"auto\" or levels like 25,50)");
    }
    if (result.ec == std::errc::result_out_of_range) {
      throw std::invalid_argument("objects: level " + std::string(item) + " is out of range");
    }
    levels.push_back(level);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The list is checked alone, with every other option at its default.
  Options check;
  check.levels = levels;
  checkOptions(check);
  return levels;
}

// Levels are cleared first because a list left from an earlier call would outrank the side in
// wholeChoice. Given a list, options.side keeps its old value.
void parseChoice(std::string_view text, Options& options) {
  options.levels.clear();
  if (text == "darker" || text == "brighter" || text == "auto") {
    options.side = text == "darker" ? Side::Darker : text == "brighter" ? Side::Brighter : Side::Auto;
    return;
  }
  options.levels = parseLevels(text);
}

const char* sideName(Side side) {
  switch (side) {
    case Side::Darker:
      return "darker";
    case Side::Brighter:
      return "brighter";
    case Side::Auto:
      break;
  }
  return "auto";
}

// The order here must match the order in which objectsCsv appends its fields: 17 columns, or 19
// with a pixel size.
std::string objectsCsvHeader(bool withPixelSize) {
  std::string header =
      "id,level,area,perimeter,diameter,circularity,centroid_x,centroid_y,bbox_x,bbox_y,"
      "bbox_width,bbox_height,mean_gray,sd_gray,border";
  if (withPixelSize) header += ",area_um2,diameter_um";
  header += ",mean_gray8,sd_gray8\n";
  return header;
}

std::string objectsCsv(const Objects& objects) {
  const bool withPixelSize = objects.pixelSize.has_value();
  std::string out = objectsCsvHeader(withPixelSize);
  out.reserve(out.size() + objects.objects.size() * 128);
  for (const Object& o : objects.objects) {
    appendInteger(out, o.id);
    out += ',';
    appendInteger(out, o.level);
    out += ',';
    appendInteger(out, o.area);
    for (const double v : {o.perimeter, o.diameter, o.circularity, o.centroidX, o.centroidY}) {
      out += ',';
      appendReal(out, v);
    }
    for (const std::int64_t v : {o.bboxX, o.bboxY, o.bboxWidth, o.bboxHeight}) {
      out += ',';
      appendInteger(out, v);
    }
    out += ',';
    // Without gray values the comma is still written and the field stays empty, so later columns
    // keep their places.
    if (objects.hasGray) appendReal(out, o.meanGray);
    out += ',';
    if (objects.hasGray) appendReal(out, o.sdGray);
    out += o.border ? ",1" : ",0";
    if (withPixelSize) {
      out += ',';
      appendReal(out, o.areaUm2);
      out += ',';
      appendReal(out, o.diameterUm);
    }
    out += ',';
    if (objects.hasGray) appendReal(out, o.meanGray8);
    out += ',';
    if (objects.hasGray) appendReal(out, o.sdGray8);
    out += '\n';
  }
  return out;
}

}  // namespace histseg::objects
