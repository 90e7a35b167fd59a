// The result of one analysis as a JSON document, for histseg-batch's result.json and
// for any other front end that wants the same document.
//
// Keys (every figure as the trace prints it, before the printing rounds it; floats
// are written with the fewest digits that read back to the same float; a float that
// is not finite becomes null):
//   "completed"      bool: every stage ran, the levelling included
//   "status"         0 when complete and every file read and written, 1 otherwise
//   "read"           {"stored", "surplus", "out_of_range", "malformed", "bounded"}:
//                    what the reader met (all 0 / false for an image not read as text)
//   "messages"       [string]: the error lines of the run, without "histseg: "
//   "histogram"      {"raw": [256 counts], "smoothed": [256 counts]}
//   "marks"          {"flat", "screen", "fit", "widen"}: the mark array after each
//                    stage of the interval analysis, as [{"level", "mark"}] for every
//                    marked level in ascending order (mark 1: quasi-constant limit,
//                    2: Gauss limit); "widen" holds the class limits
//   "scan_windows"   [{"index", "first", "last", "vmax", "vmin", "ratio", "flat"}]
//   "flat_runs"      [{"windows", "lower", "upper"}] in the order they closed
//   "longest_flat_run"  {"windows", "lower", "upper"}, or null when none was found
//   "screened"       [{"lower", "upper", "mean_left", "mean_centre", "mean_right",
//                    "marked"}]: the sub-intervals of the screening by means
//   "fits"           [{"lower", "upper", "center", "center_count", "lower_count",
//                    "upper_count", "uniform_error", "uniform_width", "peaked",
//                    "table_entry" (index into fit_table, or null)}], a peaked one
//                    also with "peak_level", "peak_count", "width_left",
//                    "error_left", "width_right", "error_right", "width", "error"
//   "fit_table"      {"errors_min": [20 floats], "b_min": [20 widths]}
//   "widenings"      [{"table_entry", "lower_before", "upper_before", "width",
//                    "peak_level", "peak_count", "left", "right", "lower_after",
//                    "upper_after", "error"}], "left" and "right" the levels tested
//                    outwards as [{"level", "distance", "residual", "taken"}]
//   "classes"        [{"first_gray", "last_gray", "level", "pixels"}], ascending gray
//   "unclassified"   pixels outside 1..255, left at 0 by the levelling
// The images themselves (the analysed and the levelled 170 x 170 grids) are not in
// the document.
#pragma once

#include <nlohmann/json.hpp>

#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg::json {

nlohmann::json resultToJson(const Result& result);

// The marked levels of a mark array: [{"level", "mark"}].
nlohmann::json marksToJson(const Marks& marks);

// A float as the double with the fewest decimal digits that reads back to it
// (0.1f gives 0.1, not 0.100000001490116); null when not finite.
nlohmann::json floatToJson(float value);

}  // namespace histseg::json
