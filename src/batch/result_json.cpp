/*
 * Turns one Result into a JSON tree, stage by stage, from the reader's counts to the final
 * classes. resultToJson() builds each list in a local array and stores it under its key, with
 * floatToJson(), marksToJson() and limitTests() converting the nested values. The functions only
 * read their arguments and share no state, so they can be called in any order.
 */
#include "batch/result_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace histseg::json {

using nlohmann::json;

// JSON has no infinity or NaN, hence null. A finite float goes through its shortest decimal text
// and back as a double: a third, widened directly, would print as 0.3333333432674408, while its
// text gives 0.33333334.
json floatToJson(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  // One byte is held back for the terminator that strtod needs, since to_chars writes none.
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

json marksToJson(const Marks& marks) {
  // Starting from an array, not a default json, makes an empty result [] instead of null.
  json out = json::array();
  for (int level = 0; level < kLevels; ++level) {
    // Unmarked levels are left out, so a reader must go by "level", not by position: marks at 40
    // and 90 give two entries.
    if (marks[level] != kNoMark) out.push_back({{"level", level}, {"mark", marks[level]}});
  }
  return out;
}

namespace {

// Zero is a valid index and stays a number; a negative entry becomes null.
json tableEntry(int entry) { return entry < 0 ? json(nullptr) : json(entry); }

json limitTests(const std::vector<LimitTest>& tests) {
  json out = json::array();
  for (const LimitTest& t : tests) {
    out.push_back({{"level", t.level},
                   {"distance", floatToJson(t.distance)},
                   {"residual", floatToJson(t.residual)},
                   {"taken", t.taken}});
  }
  return out;
}

}  // namespace

json resultToJson(const Result& r) {
  // A default json is null and turns into an object at the first key. The object sorts its keys,
  // so the order of the assignments below does not show in the output.
  json out;
  out["completed"] = r.completed;
  out["status"] = r.status;
  out["read"] = {{"stored", r.read.stored},
                 {"surplus", r.read.surplus},
                 {"out_of_range", r.read.outOfRange},
                 {"malformed", r.read.malformed},
                 {"bounded", r.read.bounded}};
  out["messages"] = r.messages;
  out["histogram"] = {{"raw", r.raw}, {"smoothed", r.smoothed}};
  out["marks"] = {{"flat", marksToJson(r.flatMarks)},
                  {"screen", marksToJson(r.screenMarks)},
                  {"fit", marksToJson(r.fitMarks)},
                  {"widen", marksToJson(r.widenMarks)}};

  json windows = json::array();
  for (const ScanWindow& w : r.flat.windows) {
    windows.push_back({{"index", w.index},
                       {"first", w.first},
                       {"last", w.last},
                       {"vmax", w.vmax},
                       {"vmin", w.vmin},
                       {"ratio", floatToJson(w.ratio)},
                       {"flat", w.flat}});
  }
  out["scan_windows"] = windows;
  json runs = json::array();
  for (const FlatRun& run : r.flat.runs) {
    runs.push_back({{"windows", run.windows}, {"lower", run.lower}, {"upper", run.upper}});
  }
  out["flat_runs"] = runs;
  // Both branches must be json for the conditional to compile; null keeps the longest fields from
  // being read as a run when none was found.
  out["longest_flat_run"] =
      r.flat.found ? json{{"windows", r.flat.longestWindows},
                          {"lower", r.flat.longestLower},
                          {"upper", r.flat.longestUpper}}
                   : json(nullptr);

  json screened = json::array();
  for (const ScreenedInterval& s : r.screened) {
    screened.push_back({{"lower", s.lower},
                        {"upper", s.upper},
                        {"mean_left", floatToJson(s.meanLeft)},
                        {"mean_centre", floatToJson(s.meanCentre)},
                        {"mean_right", floatToJson(s.meanRight)},
                        {"marked", s.marked}});
  }
  out["screened"] = screened;

  json fits = json::array();
  for (const FitRecord& f : r.fits) {
    json fit = {{"lower", f.lower},
                {"upper", f.upper},
                {"center", f.center},
                {"center_count", f.centerCount},
                {"lower_count", f.lowerCount},
                {"upper_count", f.upperCount},
                {"uniform_error", f.uniformError},
                {"uniform_width", f.uniformWidth},
                {"peaked", f.peaked},
                {"table_entry", tableEntry(f.tableEntry)}};
    // These keys are absent, not null, for a fit without a peak, so a reader should test "peaked"
    // first.
    if (f.peaked) {
      fit["peak_level"] = f.peakLevel;
      fit["peak_count"] = f.peakCount;
      fit["width_left"] = f.width1;
      fit["error_left"] = floatToJson(f.error1);
      fit["width_right"] = f.width2;
      fit["error_right"] = floatToJson(f.error2);
      fit["width"] = f.width;
      fit["error"] = floatToJson(f.error);
    }
    fits.push_back(std::move(fit));
  }
  out["fits"] = fits;
  json errors = json::array();
  // A non-finite error still takes its place as null, which keeps the positions in step with the
  // table_entry indexes.
  for (const float e : r.errors_min) errors.push_back(floatToJson(e));
  out["fit_table"] = {{"errors_min", errors}, {"b_min", r.b_min}};

  json widenings = json::array();
  for (const WideningRecord& w : r.widenings) {
    widenings.push_back({{"table_entry", w.tableEntry},
                         {"lower_before", w.lowerBefore},
                         {"upper_before", w.upperBefore},
                         {"width", w.width},
                         {"peak_level", w.peakLevel},
                         {"peak_count", w.peakCount},
                         {"left", limitTests(w.left)},
                         {"right", limitTests(w.right)},
                         {"lower_after", w.lowerAfter},
                         {"upper_after", w.upperAfter},
                         {"error", floatToJson(w.error)}});
  }
  out["widenings"] = widenings;

  json classes = json::array();
  for (const LevelClass& c : r.classes) {
    classes.push_back({{"first_gray", c.firstGray},
                       {"last_gray", c.lastGray},
                       {"level", c.level},
                       {"pixels", c.pixels}});
  }
  out["classes"] = classes;
  out["unclassified"] = r.unclassified;
  return out;
}

}  // namespace histseg::json
