// The one description of a Result's records: the name of every field as result.json,
// the Python module's dictionaries and any other front end give it. Each describe()
// below walks one record and hands each field to a visitor; a front end writes one
// visitor and gets every record, so adding a field is one line here.
//
// The fields of every record are listed in ascending byte order of their names, so
// a front end that keeps insertion order (a Python dict) and one that sorts (a JSON
// object in a map) give the same order.
//
// A visitor `v` has these members (each may be a template):
//   v.value(name, x)        a leaf: bool, an integer, a float (which a front end may
//                           give as null when it is not finite), a std::string, or
//                           a std::vector / std::array of integers, floats or strings
//   v.index(name, i)        an index into a table, or none when i < 0
//   v.marks(name, m)        a mark array: only its marked levels, as {level, mark}
//   v.record(name, r)       a nested record, described by describe(v, r)
//   v.records(name, list)   a std::vector of records, each described by describe()
//   v.group(name, present, f)
//                           a group of fields that no record of its own holds (f(v)
//                           lists them), or none when !present
#pragma once

#include <charconv>
#include <cstdlib>

#include "histseg/result.hpp"

namespace histseg {

// A finite float as the front ends give it: the double of its shortest decimal text
// that reads back to the same float (0.1f gives 0.1, not 0.10000000149011612).
inline double shortestDouble(float value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

template <class V>
void describe(V& v, const ReadSummary& r) {
  v.value("bounded", r.bounded);
  v.value("malformed", r.malformed);
  v.value("out_of_range", r.outOfRange);
  v.value("stored", r.stored);
  v.value("surplus", r.surplus);
}

template <class V>
void describe(V& v, const ScanWindow& w) {
  v.value("first", w.first);
  v.value("flat", w.flat);
  v.value("index", w.index);
  v.value("last", w.last);
  v.value("ratio", w.ratio);
  v.value("vmax", w.vmax);
  v.value("vmin", w.vmin);
}

template <class V>
void describe(V& v, const FlatRun& run) {
  v.value("lower", run.lower);
  v.value("upper", run.upper);
  v.value("windows", run.windows);
}

template <class V>
void describe(V& v, const ScreenedInterval& s) {
  v.value("lower", s.lower);
  v.value("marked", s.marked);
  v.value("mean_centre", s.meanCenter);  // the key of stored files, spelt as it was
  v.value("mean_left", s.meanLeft);
  v.value("mean_right", s.meanRight);
  v.value("upper", s.upper);
}

// The fields of a peaked fit (its bell) exist only when it is peaked.
template <class V>
void describe(V& v, const FitRecord& f) {
  v.value("center", f.center);
  v.value("center_count", f.centerCount);
  if (f.peaked) {
    v.value("error", f.error);
    v.value("error_left", f.error1);
    v.value("error_right", f.error2);
  }
  v.value("lower", f.lower);
  v.value("lower_count", f.lowerCount);
  if (f.peaked) {
    v.value("peak_count", f.peakCount);
    v.value("peak_level", f.peakLevel);
  }
  v.value("peaked", f.peaked);
  v.index("table_entry", f.tableEntry);
  v.value("uniform_error", f.uniformError);
  v.value("uniform_width", f.uniformWidth);
  v.value("upper", f.upper);
  v.value("upper_count", f.upperCount);
  if (f.peaked) {
    v.value("width", f.width);
    v.value("width_left", f.width1);
    v.value("width_right", f.width2);
  }
}

template <class V>
void describe(V& v, const LimitTest& t) {
  v.value("distance", t.distance);
  v.value("level", t.level);
  v.value("residual", t.residual);
  v.value("taken", t.taken);
}

template <class V>
void describe(V& v, const WideningRecord& w) {
  v.value("error", w.error);
  v.records("left", w.left);
  v.value("lower_after", w.lowerAfter);
  v.value("lower_before", w.lowerBefore);
  v.value("peak_count", w.peakCount);
  v.value("peak_level", w.peakLevel);
  v.records("right", w.right);
  v.value("table_entry", w.tableEntry);
  v.value("upper_after", w.upperAfter);
  v.value("upper_before", w.upperBefore);
  v.value("width", w.width);
}

template <class V>
void describe(V& v, const LevelClass& c) {
  v.value("first_gray", c.firstGray);
  v.value("last_gray", c.lastGray);
  v.value("level", c.level);
  v.value("pixels", c.pixels);
}

// The whole result but the images (the analysed and the levelled grids), which
// front ends give as arrays of their own. `R` is Result or any type that holds the
// same figures under the same member names (a front end's own, leaner copy of a
// result), so that such a copy is described without first becoming a Result.
template <class V, class R>
void describeResult(V& v, const R& r) {
  v.records("classes", r.classes);
  v.value("completed", r.completed);
  v.group("fit_table", true, [&r](V& g) {
    g.value("b_min", r.b_min);
    g.value("errors_min", r.errors_min);
  });
  v.records("fits", r.fits);
  v.records("flat_runs", r.flat.runs);
  v.group("histogram", true, [&r](V& g) {
    g.value("raw", r.raw);
    g.value("smoothed", r.smoothed);
  });
  v.group("longest_flat_run", r.flat.found, [&r](V& g) {
    g.value("lower", r.flat.longestLower);
    g.value("upper", r.flat.longestUpper);
    g.value("windows", r.flat.longestWindows);
  });
  v.group("marks", true, [&r](V& g) {
    g.marks("fit", r.fitMarks);
    g.marks("flat", r.flatMarks);
    g.marks("screen", r.screenMarks);
    g.marks("widen", r.widenMarks);
  });
  v.value("messages", r.messages);
  v.record("read", r.read);
  v.records("scan_windows", r.flat.windows);
  v.records("screened", r.screened);
  v.value("status", r.status);
  v.value("unclassified", r.unclassified);
  v.records("widenings", r.widenings);
}

template <class V>
void describe(V& v, const Result& r) {
  describeResult(v, r);
}

}  // namespace histseg
