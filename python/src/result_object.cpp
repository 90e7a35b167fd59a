#include "result_object.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_input.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "result_dict.hpp"

namespace histseg::python {
namespace {

// The record types, taken once when the module is imported and kept for the life
// of the process (never released), so a record can be made whatever has become of
// the modules' attributes.
struct RecordTypes {
  py::handle scanWindow, flatRun, screened, fit, limitTest, widening, levelClass, readSummary;
  std::map<std::string, py::handle> byName;
};

RecordTypes& records() {
  static RecordTypes* const types = new RecordTypes;
  return *types;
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

// A read-only 170 x 170 view of a plane, or None for a result without images.
py::object planeView(const Plane& plane, py::handle owner) {
  const std::vector<py::ssize_t> shape{kImageRows, kImageCols};
  switch (plane.type()) {
    case Plane::Type::U8: return view(plane.data(), shape, owner);
    case Plane::Type::U16:
      return view(reinterpret_cast<const std::uint16_t*>(plane.data()), shape, owner);
    case Plane::Type::I32:
      return view(reinterpret_cast<const std::int32_t*>(plane.data()), shape, owner);
    case Plane::Type::None: break;
  }
  return py::none();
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

std::vector<int> limits(const Analysis& a) {
  std::vector<int> levels;
  for (int g = 0; g < kLevels; ++g) {
    if (a.widenMarks[static_cast<std::size_t>(g)] != kNoMark) levels.push_back(g);
  }
  return levels;
}

std::string repr(const Analysis& a) {
  std::string text = "<histseg.Result: ";
  if (!a.completed) text += "incomplete, ";
  text += std::to_string(a.classes.size()) + (a.classes.size() == 1 ? " class" : " classes");
  text += ", limits [";
  const std::vector<int> levels = limits(a);
  constexpr std::size_t kShown = 12;
  for (std::size_t i = 0; i < levels.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(levels[i]);
  }
  if (levels.size() > kShown) text += ", ...";
  std::size_t peaked = 0;
  for (const FitRecord& f : a.fits) peaked += f.peaked ? 1 : 0;
  text += "], " + std::to_string(peaked) + (peaked == 1 ? " fit" : " fits") + " of " +
          std::to_string(a.fits.size()) + (a.fits.size() == 1 ? " interval" : " intervals");
  text += ", " + std::to_string(a.widenings.size()) +
          (a.widenings.size() == 1 ? " widening" : " widenings");
  if (a.image.empty()) text += ", no image";
  return text + ">";
}

py::handle takeType(const py::module_& module, const char* name) {
  py::object type = module.attr(name);
  const py::handle handle = type.release();
  records().byName[name] = handle;
  return handle;
}

// A property or method of `self` on its Analysis, checked (see analysisOf).
template <typename F>
auto reading(F f) {
  return [f](py::handle self) { return f(analysisOf(self, "histseg.Result")); };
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

py::handle recordType(const char* name) {
  const auto it = records().byName.find(name);
  if (it == records().byName.end()) throw std::logic_error(std::string("no record type ") + name);
  return it->second;
}

py::object wrapResult(std::unique_ptr<Analysis> analysis) { return py::cast(std::move(analysis)); }

py::object resultFromState(py::handle state) {
  if (!PyBytes_Check(state.ptr())) {
    throw py::type_error("histseg.Result: a pickled state is bytes, not " + typeName(state));
  }
  try {
    return wrapResult(fromState(std::string_view(PyBytes_AS_STRING(state.ptr()),
                                                 static_cast<std::size_t>(PyBytes_GET_SIZE(state.ptr())))));
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("histseg.Result: ") + e.what());
  }
}

const Analysis& analysisOf(py::handle object, const char* function) {
  if (!py::isinstance<Analysis>(object)) {
    throw py::type_error(std::string(function) +
                         ": expected a histseg.Result (what histseg.analyse returns), got " +
                         typeName(object));
  }
  // An object of the class that holds no Analysis: made by pybind11_object.__new__
  // alone, bypassing Result.__new__'s refusal.
  auto* inst = reinterpret_cast<py::detail::instance*>(object.ptr());
  const py::detail::value_and_holder held = inst->get_value_and_holder();
  if (!held.holder_constructed() || held.value_ptr() == nullptr) {
    throw py::type_error(std::string(function) + ": an empty histseg.Result (one made by __new__ "
                         "alone): a result comes from the analysing functions or Result.from_dict");
  }
  return *static_cast<const Analysis*>(held.value_ptr());
}

void bindResult(py::module_& m, const py::module_& recordModule) {
  RecordTypes& t = records();
  t.scanWindow = takeType(recordModule, "ScanWindow");
  t.flatRun = takeType(recordModule, "FlatRun");
  t.screened = takeType(recordModule, "ScreenedInterval");
  t.fit = takeType(recordModule, "Fit");
  t.limitTest = takeType(recordModule, "LimitTest");
  t.widening = takeType(recordModule, "Widening");
  t.levelClass = takeType(recordModule, "LevelClass");
  t.readSummary = takeType(recordModule, "ReadSummary");
  takeType(recordModule, "TextImage");
  takeType(recordModule, "LoadedImage");

  py::class_<Analysis, std::unique_ptr<Analysis>> cls(
      m, "Result",
      "What one analysis found, stage by stage. Made by histseg.analyse and the other "
      "analysing functions, or read back by Result.from_dict; compares equal to an equal "
      "analysis, pickles and copies by value. The arrays are read-only numpy views (use "
      ".copy() for a writable one), the records named tuples.");
  cls.attr("__module__") = "histseg";
  // Results come from the module only; an empty one would have nothing to show.
  cls.attr("__new__") = py::cpp_function([](const py::args&, const py::kwargs&) -> py::object {
    throw py::type_error("histseg.Result cannot be made directly: analyse an image, or read a "
                         "dictionary back with Result.from_dict");
  });
  cls.def_property_readonly(
         "image", [](py::handle s) { return planeView(analysisOf(s, "histseg.Result").image, s); },
         "The image analysed, 170 x 170: uint8, or int32 when it held values outside "
         "0..255; None for a result read back without its image.")
      .def_property_readonly(
          "levelled", [](py::handle s) { return planeView(analysisOf(s, "histseg.Result").levelled(), s); },
          "The levelled image (blood_cells1.txt), 170 x 170: uint8 when every class level "
          "is at most 255 (ten classes or fewer), else uint16, as apply_levels gives it; "
          "made from the image when first read, then kept. None for a result read back "
          "without its image.")
      .def_property_readonly(
          "raw", [](py::handle s) { return view(analysisOf(s, "histseg.Result").raw, s); },
          "The histogram as counted: int32, 256 levels (out.csv).")
      .def_property_readonly(
          "smoothed", [](py::handle s) { return view(analysisOf(s, "histseg.Result").smoothed, s); },
          "The smoothed histogram: int32, 256 levels (out1.csv).")
      .def_property_readonly(
          "flat_marks", [](py::handle s) { return view(analysisOf(s, "histseg.Result").flatMarks, s); },
          "Marks after the quasi-constant detection (0 none, 1 flat, 2 Gauss): int32, 256.")
      .def_property_readonly(
          "screen_marks", [](py::handle s) { return view(analysisOf(s, "histseg.Result").screenMarks, s); },
          "Marks after the screening by means.")
      .def_property_readonly(
          "fit_marks", [](py::handle s) { return view(analysisOf(s, "histseg.Result").fitMarks, s); },
          "Marks after the width fit.")
      .def_property_readonly(
          "widen_marks", [](py::handle s) { return view(analysisOf(s, "histseg.Result").widenMarks, s); },
          "Marks after the widening: the class limits of the levelling.")
      .def_property_readonly(
          "limits", reading([](const Analysis& a) { return limits(a); }),
          "The gray levels that carry a mark after the widening, ascending.")
      .def_property_readonly(
          "level_table",
          reading([](const Analysis& a) {
            const std::array<std::int32_t, kLevels> table = levelTable(a.widenMarks);
            py::array_t<std::int32_t> out(kLevels);
            std::copy(table.begin(), table.end(), out.mutable_data());
            return out;
          }),
          "The level of every gray 0..255 under the class limits: int32, 256 entries.")
      .def_property_readonly(
          "scan_windows",
          reading([](const Analysis& a) {
            py::list list;
            for (const ScanWindow& w : a.flat.windows) list.append(scanWindow(w));
            return list;
          }),
          "The 14 scan windows of the quasi-constant detection.")
      .def_property_readonly(
          "flat_runs",
          reading([](const Analysis& a) {
            py::list list;
            for (const FlatRun& f : a.flat.runs) list.append(flatRun(f.windows, f.lower, f.upper));
            return list;
          }),
          "The runs of flat scan windows, in the order they closed.")
      .def_property_readonly(
          "longest_flat_run",
          reading([](const Analysis& a) -> py::object {
            if (!a.flat.found) return py::none();
            return flatRun(a.flat.longestWindows, static_cast<int>(a.flat.longestLower),
                           static_cast<int>(a.flat.longestUpper));
          }),
          "The longest run (the later of equal ones), or None when no window was flat.")
      .def_property_readonly(
          "screened",
          reading([](const Analysis& a) {
            py::list list;
            for (const ScreenedInterval& s : a.screened) list.append(screened(s));
            return list;
          }),
          "The sub-intervals of the screening by means, in the order screened.")
      .def_property_readonly(
          "fits",
          reading([](const Analysis& a) {
            py::list list;
            for (const FitRecord& f : a.fits) list.append(fit(f));
            return list;
          }),
          "Every interval of the width fit, unpeaked ones included.")
      .def_property_readonly(
          "errors_min", [](py::handle s) { return view(analysisOf(s, "histseg.Result").errors_min, s); },
          "The fit table of squared errors: float32, 20 entries.")
      .def_property_readonly(
          "b_min", [](py::handle s) { return view(analysisOf(s, "histseg.Result").b_min, s); },
          "The fit table of widths: int32, 20 entries.")
      .def_property_readonly(
          "widenings",
          reading([](const Analysis& a) {
            py::list list;
            for (const WideningRecord& w : a.widenings) list.append(widening(w));
            return list;
          }),
          "Every pair of Gauss marks the widening moved.")
      .def_property_readonly(
          "classes",
          reading([](const Analysis& a) {
            py::list list;
            for (const LevelClass& c : a.classes) list.append(levelClass(c));
            return list;
          }),
          "The classes of the levelling in ascending gray order.")
      .def_property_readonly("unclassified", reading([](const Analysis& a) { return a.unclassified; }),
                             "Pixels outside 1..255: in no class, left at 0.")
      .def_property_readonly("read", reading([](const Analysis& a) { return readSummary(a.read); }),
                             "The ReadSummary: what the reader met (all 0 for an array).")
      .def_property_readonly(
          "messages",
          reading([](const Analysis& a) {
            py::list list;
            for (const std::string& text : a.messages) list.append(bytesText(text));
            return list;
          }),
          "The error lines of the run, without \"histseg: \" (the reader's warnings).")
      .def_property_readonly("completed", reading([](const Analysis& a) { return a.completed; }),
                             "True when every stage ran, the levelling included.")
      .def_property_readonly("status", reading([](const Analysis& a) { return a.status; }),
                             "0 when the run completed, as histseg's exit status.")
      .def("to_dict", reading([](const Analysis& a) { return resultDict(a); }),
           "to_dict(self, /)\n--\n\n"
           "The result as plain Python types: what json.load gives for the result.json "
           "histseg-batch writes, without its \"input\" and \"source\" keys. "
           "Result.from_dict reads it back.")
      .def_static(
          "from_dict",
          [](py::object d, py::object image) {
            return wrapResult(analysisFromDict(d, image, "histseg.Result.from_dict"));
          },
          py::arg("d"), py::arg("image") = py::none(),
          "from_dict(d, image=None)\n--\n\n"
          "The Result of a dictionary made by to_dict (or json.load of a result.json of "
          "histseg-batch, whose \"input\" and \"source\" keys are ignored). The dictionary "
          "holds no image: give `image` (what analyse takes) for a result with its image "
          "and levelled image, else both are None. Equal to the analysis the dictionary "
          "was made of. TypeError or ValueError, naming the key, for anything else.")
      .def(
          "__eq__",
          [](py::handle self, py::handle other) -> py::object {
            const Analysis& a = analysisOf(self, "histseg.Result");
            if (!py::isinstance<Analysis>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(a == analysisOf(other, "histseg.Result"));
          },
          py::is_operator())
      .def(
          "__ne__",
          [](py::handle self, py::handle other) -> py::object {
            const Analysis& a = analysisOf(self, "histseg.Result");
            if (!py::isinstance<Analysis>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(!(a == analysisOf(other, "histseg.Result")));
          },
          py::is_operator())
      .def("__copy__", reading([](const Analysis& a) { return wrapResult(std::make_unique<Analysis>(a)); }))
      .def("__deepcopy__",
           [](py::handle self, py::handle) {
             return wrapResult(std::make_unique<Analysis>(analysisOf(self, "histseg.Result")));
           })
      .def("__repr__", reading([](const Analysis& a) { return repr(a); }))
      // By value, for every protocol: the state through histseg._result_from_state,
      // a function of the package, so that the reference pickles by name.
      .def("__reduce__", reading([](const Analysis& a) {
        const py::object rebuild = py::module_::import("histseg").attr("_result_from_state");
        return py::make_tuple(rebuild, py::make_tuple(py::bytes(toState(a))));
      }));
  // Compared by value and holding arrays, a Result is not hashable (as an array is not).
  cls.attr("__hash__") = py::none();
}

}  // namespace histseg::python
