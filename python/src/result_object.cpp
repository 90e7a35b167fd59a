#include "result_object.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "result_dict.hpp"

namespace histseg::python {
namespace {

// The record types, made once when the module is imported. The references are kept
// for the life of the process (never released), so a record can be made whatever
// has become of the module's attributes.
struct RecordTypes {
  py::handle scanWindow, flatRun, screened, fit, limitTest, widening, levelClass,
      readSummary;
};

RecordTypes& records() {
  static RecordTypes types;
  return types;
}

py::handle makeRecordType(py::module_& m, const char* name, std::vector<std::string> fields,
                          const char* doc) {
  py::object type = py::module_::import("collections")
                        .attr("namedtuple")(name, fields, py::arg("module") = "histseg");
  type.attr("__doc__") = doc;
  m.attr(name) = type;
  return type.release();
}

// A read-only view of `data`, kept alive by `owner`.
template <typename T>
py::array view(const T* data, std::vector<py::ssize_t> shape, py::handle owner) {
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = sizeof(T);
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  py::array array(py::dtype::of<T>(), std::move(shape), std::move(strides), data, owner);
  array.attr("flags").attr("writeable") = false;
  return array;
}

template <typename T, std::size_t N>
py::array view(const std::array<T, N>& data, py::handle owner) {
  return view(data.data(), {static_cast<py::ssize_t>(N)}, owner);
}

// A float32 figure as the Python float of the same value (the trace prints the
// same double).
py::float_ figure(float value) { return py::float_(static_cast<double>(value)); }

py::object orNone(bool present, py::object value) { return present ? value : py::none(); }

py::object scanWindow(const ScanWindow& w) {
  return records().scanWindow(w.index, w.first, w.last, w.vmax, w.vmin, figure(w.ratio), w.flat);
}

py::object flatRun(int windows, int lower, int upper) {
  return records().flatRun(windows, lower, upper);
}


py::object screened(const ScreenedInterval& s) {
  return records().screened(s.lower, s.upper, figure(s.meanLeft), figure(s.meanRight),
                            figure(s.meanCentre), s.marked);
}

py::object fit(const FitRecord& f) {
  const bool p = f.peaked;
  return records().fit(f.lower, f.upper, f.center, f.centerCount, f.lowerCount, f.upperCount,
                       f.uniformError, f.uniformWidth, f.peaked,
                       orNone(p, py::int_(f.peakLevel)), orNone(p, py::int_(f.peakCount)),
                       orNone(p, py::int_(f.width1)), orNone(p, figure(f.error1)),
                       orNone(p, py::int_(f.width2)), orNone(p, figure(f.error2)),
                       orNone(p, py::int_(f.width)), orNone(p, figure(f.error)),
                       orNone(f.tableEntry >= 0, py::int_(f.tableEntry)));
}

py::list limitTests(const std::vector<LimitTest>& tests) {
  py::list list;
  for (const LimitTest& t : tests) {
    list.append(records().limitTest(t.level, figure(t.distance), figure(t.residual), t.taken));
  }
  return list;
}

py::object widening(const WideningRecord& w) {
  return records().widening(w.tableEntry, w.lowerBefore, w.upperBefore, w.width, w.peakLevel,
                            w.peakCount, limitTests(w.left), limitTests(w.right), w.lowerAfter,
                            w.upperAfter, figure(w.error));
}

py::object levelClass(const LevelClass& c) {
  return records().levelClass(c.firstGray, c.lastGray, c.level, c.pixels);
}

std::vector<int> limits(const Result& r) {
  std::vector<int> levels;
  for (int g = 0; g < kLevels; ++g) {
    if (r.widenMarks[static_cast<std::size_t>(g)] != kNoMark) levels.push_back(g);
  }
  return levels;
}

std::string repr(const Result& r) {
  std::string text = "<histseg.Result: ";
  if (!r.completed) text += "incomplete, ";
  text += std::to_string(r.classes.size()) + (r.classes.size() == 1 ? " class" : " classes");
  text += ", limits [";
  const std::vector<int> levels = limits(r);
  constexpr std::size_t kShown = 12;
  for (std::size_t i = 0; i < levels.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(levels[i]);
  }
  if (levels.size() > kShown) text += ", ...";
  std::size_t peaked = 0;
  for (const FitRecord& f : r.fits) peaked += f.peaked ? 1 : 0;
  text += "], " + std::to_string(peaked) + (peaked == 1 ? " fit" : " fits") + " of " +
          std::to_string(r.fits.size()) + (r.fits.size() == 1 ? " interval" : " intervals");
  text += ", " + std::to_string(r.widenings.size()) +
          (r.widenings.size() == 1 ? " widening>" : " widenings>");
  return text;
}

}  // namespace

py::str bytesText(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()),
                                       "surrogateescape");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

py::object readSummary(const ReadSummary& s) {
  return records().readSummary(s.stored, s.surplus, s.outOfRange, s.malformed, s.bounded);
}

py::array imageView(const Image& image, py::handle owner) {
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  return view(image[0].data(), {kImageRows, kImageCols}, owner);
}

py::object wrapResult(std::unique_ptr<Result> result) { return py::cast(std::move(result)); }

const Result& resultOf(py::handle object, const char* function) {
  if (!py::isinstance<Result>(object)) {
    throw py::type_error(std::string(function) +
                         ": expected a histseg.Result (what histseg.analyse returns), got " +
                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
  }
  return object.cast<const Result&>();
}

void bindResult(py::module_& m) {
  RecordTypes& t = records();
  t.scanWindow = makeRecordType(m, "ScanWindow",
                                {"index", "first", "last", "vmax", "vmin", "ratio", "flat"},
                                "One of the 14 scan windows of the quasi-constant detection "
                                "(levels first..last, both included).");
  t.flatRun = makeRecordType(m, "FlatRun", {"windows", "lower", "upper"},
                             "A run of flat scan windows and its limits.");
  t.screened = makeRecordType(
      m, "ScreenedInterval",
      {"lower", "upper", "mean_left", "mean_right", "mean_centre", "marked"},
      "One sub-interval of the screening by means; marked when its centre mean stood above "
      "both edge means.");
  t.fit = makeRecordType(
      m, "Fit",
      {"lower", "upper", "center", "center_count", "lower_count", "upper_count",
       "uniform_error", "uniform_width", "peaked", "peak_level", "peak_count", "width_left",
       "error_left", "width_right", "error_right", "width", "error", "table_entry"},
      "One interval of the Gaussian width fit. The peak and width fields are None for an "
      "interval that is not peaked (UN); table_entry is None when the fit tables were full.");
  t.limitTest = makeRecordType(m, "LimitTest", {"level", "distance", "residual", "taken"},
                               "One level tested by the widening: e_q, e_q1 and whether the "
                               "limit moved onto it.");
  t.widening = makeRecordType(
      m, "Widening",
      {"table_entry", "lower_before", "upper_before", "width", "peak_level", "peak_count",
       "left", "right", "lower_after", "upper_after", "error"},
      "One pair of Gauss marks moved outwards; left and right are lists of LimitTest.");
  t.levelClass = makeRecordType(m, "LevelClass", {"first_gray", "last_gray", "level", "pixels"},
                                "One class of the levelling: grays first_gray..last_gray "
                                "(both included) become `level`.");
  t.readSummary = makeRecordType(
      m, "ReadSummary", {"stored", "surplus", "out_of_range", "malformed", "bounded"},
      "What the reader met: values stored, values past the last pixel, stored values outside "
      "0..255, words that are not numbers, and whether reading stopped at its bound.");

  py::class_<Result, std::unique_ptr<Result>> cls(
      m, "Result",
      "What one analysis found, stage by stage. Made by histseg.analyse; the arrays are "
      "read-only numpy views (use .copy() for a writable one), the records named tuples.");
  cls.def_property_readonly(
         "image", [](py::object self) { return imageView(self.cast<const Result&>().image, self); },
         "The image analysed: int32, 170 x 170.")
      .def_property_readonly(
          "raw", [](py::object self) { return view(self.cast<const Result&>().raw, self); },
          "The histogram as counted: int32, 256 levels (out.csv).")
      .def_property_readonly(
          "smoothed",
          [](py::object self) { return view(self.cast<const Result&>().smoothed, self); },
          "The smoothed histogram: int32, 256 levels (out1.csv).")
      .def_property_readonly(
          "flat_marks",
          [](py::object self) { return view(self.cast<const Result&>().flatMarks, self); },
          "Marks after the quasi-constant detection (0 none, 1 flat, 2 Gauss).")
      .def_property_readonly(
          "screen_marks",
          [](py::object self) { return view(self.cast<const Result&>().screenMarks, self); },
          "Marks after the screening by means.")
      .def_property_readonly(
          "fit_marks",
          [](py::object self) { return view(self.cast<const Result&>().fitMarks, self); },
          "Marks after the width fit.")
      .def_property_readonly(
          "widen_marks",
          [](py::object self) { return view(self.cast<const Result&>().widenMarks, self); },
          "Marks after the widening: the class limits of the levelling.")
      .def_property_readonly(
          "limits", [](const Result& r) { return limits(r); },
          "The gray levels that carry a mark after the widening, ascending.")
      .def_property_readonly(
          "level_table",
          [](const Result& r) {
            const std::array<std::int32_t, kLevels> table = levelTable(r.widenMarks);
            py::array_t<std::int32_t> out(kLevels);
            std::copy(table.begin(), table.end(), out.mutable_data());
            return out;
          },
          "The level of every gray 0..255 under the class limits: int32, 256 entries.")
      .def_property_readonly(
          "scan_windows",
          [](const Result& r) {
            py::list list;
            for (const ScanWindow& w : r.flat.windows) list.append(scanWindow(w));
            return list;
          },
          "The 14 scan windows of the quasi-constant detection.")
      .def_property_readonly(
          "flat_runs",
          [](const Result& r) {
            py::list list;
            for (const FlatRun& f : r.flat.runs) list.append(flatRun(f.windows, f.lower, f.upper));
            return list;
          },
          "The runs of flat scan windows, in the order they closed.")
      .def_property_readonly(
          "longest_flat_run",
          [](const Result& r) -> py::object {
            if (!r.flat.found) return py::none();
            return flatRun(r.flat.longestWindows, static_cast<int>(r.flat.longestLower),
                           static_cast<int>(r.flat.longestUpper));
          },
          "The longest run (the later of equal ones), or None when no window was flat.")
      .def_property_readonly(
          "screened",
          [](const Result& r) {
            py::list list;
            for (const ScreenedInterval& s : r.screened) list.append(screened(s));
            return list;
          },
          "The sub-intervals of the screening by means, in the order screened.")
      .def_property_readonly(
          "fits",
          [](const Result& r) {
            py::list list;
            for (const FitRecord& f : r.fits) list.append(fit(f));
            return list;
          },
          "Every interval of the width fit, unpeaked ones included.")
      .def_property_readonly(
          "errors_min",
          [](py::object self) { return view(self.cast<const Result&>().errors_min, self); },
          "The fit table of squared errors: float32, 20 entries.")
      .def_property_readonly(
          "b_min", [](py::object self) { return view(self.cast<const Result&>().b_min, self); },
          "The fit table of widths: int32, 20 entries.")
      .def_property_readonly(
          "widenings",
          [](const Result& r) {
            py::list list;
            for (const WideningRecord& w : r.widenings) list.append(widening(w));
            return list;
          },
          "Every pair of Gauss marks the widening moved.")
      .def_property_readonly(
          "classes",
          [](const Result& r) {
            py::list list;
            for (const LevelClass& c : r.classes) list.append(levelClass(c));
            return list;
          },
          "The classes of the levelling in ascending gray order.")
      .def_property_readonly("unclassified", [](const Result& r) { return r.unclassified; },
                             "Pixels outside 1..255: in no class, left at 0.")
      .def_property_readonly(
          "levelled",
          [](py::object self) { return imageView(self.cast<const Result&>().levelled, self); },
          "The levelled image: int32, 170 x 170 (blood_cells1.txt).")
      .def_property_readonly("read", [](const Result& r) { return readSummary(r.read); },
                             "What the reader met (a histseg.ReadSummary).")
      .def_property_readonly(
          "messages",
          [](const Result& r) {
            py::list list;
            for (const std::string& m : r.messages) list.append(bytesText(m));
            return list;
          },
          "The warnings of the analysis, in order (bytes of a file name that are not "
          "UTF-8 as surrogate escapes, as os.fsdecode gives them).")
      .def_property_readonly("completed", [](const Result& r) { return r.completed; },
                             "True when every stage ran, the levelling included.")
      .def_property_readonly("status", [](const Result& r) { return r.status; },
                             "0 for a complete analysis, 1 otherwise.")
      .def("to_dict", [](const Result& r) { return resultDict(r); },
           "The result as plain Python types: what histseg-batch writes as result.json.")
      .def("__repr__", [](const Result& r) { return repr(r); });
}

}  // namespace histseg::python
