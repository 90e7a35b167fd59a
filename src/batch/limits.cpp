/*
 * Turns a user's class limits into the forms the levelling works with. readLimits takes its text
 * from a file or from the argument itself, parses it as JSON or as a plain list, and checks range
 * and order once for both. limitMarks and classesOf then build on such a checked list: the first
 * indexes an array by gray without a check of its own, the second adds an image's counts over each
 * class.
 */
#include "batch/limits.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "histseg/constants.hpp"
#include "level/levelling.hpp"

namespace histseg::batch {

using nlohmann::json;

namespace {

bool fromJson(const json& doc, std::vector<int>& limits, std::string& error) {
  try {
    // A mark at gray 0 opens the first interval: gray 0 is in no class anyway.
    for (const json& m : doc.at("marks").at("widen")) {
      const int level = m.at("level").get<int>();
      if (m.at("mark").get<int>() != kNoMark && level > 0) limits.push_back(level);
    }
  } catch (const json::exception&) {
    // A missing key and a value of the wrong type both end here; limits read before the bad entry
    // stay in `limits`.
    error = "a JSON document without the limits of an analysis (\"marks\": {\"widen\": ...})";
    return false;
  }
  return true;
}

bool fromText(const std::string& text, std::vector<int>& limits, std::string& error) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At most three digits keep std::stoi from overflowing: "1000" is refused here, while "999"
    // passes and fails the range check in readLimits.
    if (end == i || end - i > 3) {
      error = "\"" + text.substr(i, 12) + "\" is not a gray limit";
      return false;
    }
    limits.push_back(std::stoi(text.substr(i, end - i)));
    i = end;
  }
  return true;
}

// Whether `text` is written as a list of limits: digits and separators only, with a
// digit. Anything else is taken for a file's name.
bool isList(const std::string& text) {
  bool digit = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) digit = true;
    else if (!std::isspace(u) && c != ',' && c != ';') return false;
  }
  return digit;
}

}  // namespace

bool readLimits(const std::string& path, std::vector<int>& limits, std::string& error,
                bool* listed) {
  limits.clear();
  if (listed != nullptr) *listed = false;
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  // Saved at once, since later library calls may change errno before the message is built.
  const int openError = errno;
  std::string text;
  if (in) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (isList(path)) {
    text = path;
    if (listed != nullptr) *listed = true;
  } else {
    const std::string reason = openError != 0 ? ": " + std::string(std::strerror(openError)) : "";
    error = "cannot open " + path + reason +
            " (neither a file nor a list of gray limits such as 59,72,95)";
    return false;
  }
  // Parsed without exceptions: "59,72,95" is discarded as invalid JSON, and a lone "59" is valid
  // but no object, so both go to fromText.
  const json doc = json::parse(text, nullptr, false);
  const bool ok = !doc.is_discarded() && doc.is_object() ? fromJson(doc, limits, error)
                                                          : fromText(text, limits, error);
  if (!ok) {
    error = path + ": " + error;
    return false;
  }
  if (limits.empty()) {
    error = path + ": no limit";
    return false;
  }
  for (std::size_t k = 0; k < limits.size(); ++k) {
    // Strictly ascending, so a repeated limit such as 59,59 is refused too.
    if (limits[k] < 1 || limits[k] > kMaxLevel || (k > 0 && limits[k] <= limits[k - 1])) {
      error = path + ": the limits must ascend within 1..255 (" + std::to_string(limits[k]) + ")";
      return false;
    }
  }
  return true;
}

Marks limitMarks(const std::vector<int>& limits) {
  Marks marks{};
  for (const int g : limits) marks[static_cast<std::size_t>(g)] = kGaussMark;
  return marks;
}

std::vector<LevelClass> classesOf(const std::vector<int>& limits, const WideCounts& counts) {
  // The levelling's own list of classes, its pixel counts then taken from `counts`
  // (which may be far more than 28 900).
  Histogram none{};
  std::vector<LevelClass> classes = levelClasses(limitMarks(limits), none);
  for (LevelClass& c : classes) {
    std::uint64_t n = 0;
    // Both ends are inclusive: a class's last gray, its limit, counts in that class.
    for (int g = c.firstGray; g <= c.lastGray; ++g) n += counts[static_cast<std::size_t>(g)];
    c.pixels = static_cast<long>(n);
  }
  return classes;
}

}  // namespace histseg::batch
