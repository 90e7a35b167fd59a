// The Python side of the description of a Result (histseg/result_fields.hpp): the
// class of each record type and of each group, with its docstring, and the text of
// each attribute of histseg.Result. The fields themselves come from the description
// alone; what is here only names and explains them. Read by the generator of the
// module histseg._result_records and by the extension, so each name is given once.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "histseg/result.hpp"

namespace histseg::python {

// The leaves the description hands over besides numbers, text and bool: a vector
// becomes a Python list, a fixed array a numpy array.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

struct ClassText {
  const char* name;
  const char* doc;
};

// The Python class of a record type; a record without one does not compile.
template <class R>
struct RecordClass;

template <>
struct RecordClass<ReadSummary> {
  static constexpr ClassText text{
      "ReadSummary",
      "What the reader met: values stored, values past the last pixel (surplus), stored "
      "values outside 0..255, words that are not numbers (malformed), and whether "
      "reading stopped at its bound."};
};
template <>
struct RecordClass<ScanWindow> {
  static constexpr ClassText text{
      "ScanWindow",
      "One of the 14 scan windows of the quasi-constant detection (levels first..last, "
      "both included): the highest and lowest smoothed count in it, their spread per "
      "level and whether that made the window flat."};
};
template <>
struct RecordClass<FlatRun> {
  static constexpr ClassText text{"FlatRun", "A run of flat scan windows and its limits."};
};
template <>
struct RecordClass<ScreenedInterval> {
  static constexpr ClassText text{
      "ScreenedInterval",
      "One sub-interval of the screening by means; marked when its centre mean stood "
      "above both edge means."};
};
template <>
struct RecordClass<FitRecord> {
  static constexpr ClassText text{
      "Fit",
      "One interval of the Gaussian width fit. The peak and width fields are None for an "
      "interval that is not peaked; table_entry is None when the fit tables were full."};
};
template <>
struct RecordClass<LimitTest> {
  static constexpr ClassText text{
      "LimitTest",
      "One level tested by the widening: its distance from the midpoint (e_q), the "
      "residual of the bell there (e_q1) and whether the limit moved onto it."};
};
template <>
struct RecordClass<WideningRecord> {
  static constexpr ClassText text{
      "Widening",
      "One pair of Gauss marks moved outwards; left and right are the levels tested on "
      "each side, outwards."};
};
template <>
struct RecordClass<LevelClass> {
  static constexpr ClassText text{
      "LevelClass",
      "One class of the levelling: grays first_gray..last_gray (both included) become "
      "`level`; `pixels` of the analysed image fall in it."};
};

// The class of each group of the description, by the group's name. A group may take
// the class of a record whose fields it has (the generator checks that it has them).
struct GroupClass {
  const char* group;
  ClassText text;  // text.doc is null for a record's class
};

inline constexpr GroupClass kGroupClasses[] = {
    {"fit_table",
     {"FitTable",
      "The fit tables: the widths (b_min, int32) and squared errors (errors_min, "
      "float32) of the peaked fits in the order recorded, 20 entries each, 0 past the "
      "last recorded fit."}},
    {"histogram",
     {"Histogram",
      "The histogram as counted (raw, out.csv) and smoothed (smoothed, out1.csv): "
      "int32, 256 levels each."}},
    {"longest_flat_run", {"FlatRun", nullptr}},
    {"marks",
     {"Marks",
      "The mark of every gray 0..255 after each stage (0 none, 1 flat, 2 Gauss; int32, "
      "256 each): flat after the quasi-constant detection, screen after the screening "
      "by means, fit after the width fit, widen after the widening (the class limits "
      "of the levelling)."}},
};

// The entry of kGroupClasses for `group`, or null.
inline const GroupClass* findGroupClass(const char* group) {
  for (const GroupClass& g : kGroupClasses) {
    if (std::strcmp(g.group, group) == 0) return &g;
  }
  return nullptr;
}

// The text of each attribute of histseg.Result named by the description.
struct AttributeText {
  const char* name;
  const char* doc;
};

inline constexpr AttributeText kAttributeTexts[] = {
    {"classes", "The classes of the levelling (LevelClass) in ascending gray order."},
    {"completed", "True when every stage ran, the levelling included."},
    {"fit_table", "The fit tables of the width fit (a FitTable of numpy arrays)."},
    {"fits", "Every interval of the width fit (Fit), unpeaked ones included."},
    {"flat_runs", "The runs of flat scan windows (FlatRun), in the order they closed."},
    {"histogram", "The histograms (a Histogram of numpy arrays)."},
    {"longest_flat_run",
     "The longest run of flat scan windows (the later of equal ones), or None when no "
     "window was flat."},
    {"marks", "The marks after each stage (a Marks of numpy arrays, 256 levels each)."},
    {"messages", "The error lines of the run, without \"histseg: \" (the reader's warnings)."},
    {"read", "The ReadSummary: what the reader met (all 0 for an array)."},
    {"scan_windows", "The 14 scan windows of the quasi-constant detection (ScanWindow)."},
    {"screened",
     "The sub-intervals of the screening by means (ScreenedInterval), in the order "
     "screened."},
    {"status", "0 when the run completed, as histseg's exit status."},
    {"unclassified", "Pixels outside 1..255: in no class, left at 0."},
    {"widenings", "Every pair of Gauss marks the widening moved (Widening)."},
};

// The attributes of histseg.Result that reach one field of a group directly, kept
// from before the groups were attributes of their own: result.raw is
// result.histogram.raw.
struct ShortForm {
  const char* name;
  const char* group;
  const char* field;
  const char* doc;
};

inline constexpr ShortForm kShortForms[] = {
    {"raw", "histogram", "raw", "The histogram as counted: int32, 256 levels (out.csv)."},
    {"smoothed", "histogram", "smoothed", "The smoothed histogram: int32, 256 levels (out1.csv)."},
    {"flat_marks", "marks", "flat",
     "Marks after the quasi-constant detection (0 none, 1 flat, 2 Gauss): int32, 256."},
    {"screen_marks", "marks", "screen", "Marks after the screening by means."},
    {"fit_marks", "marks", "fit", "Marks after the width fit."},
    {"widen_marks", "marks", "widen", "Marks after the widening: the class limits of the levelling."},
    {"errors_min", "fit_table", "errors_min", "The fit table of squared errors: float32, 20 entries."},
    {"b_min", "fit_table", "b_min", "The fit table of widths: int32, 20 entries."},
};

}  // namespace histseg::python
