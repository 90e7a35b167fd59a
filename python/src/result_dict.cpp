#include "result_dict.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "histseg/constants.hpp"

#ifdef HISTSEG_PYTHON_JSON
#include "json/result_json.hpp"
#endif

namespace py = pybind11;

namespace histseg::python {
namespace {

// A float as result.json holds it: the double of its shortest decimal text that
// reads back to the same float; None when not finite.
py::object jsonFloat(float value) {
  if (!std::isfinite(value)) return py::none();
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return py::float_(std::strtod(text, nullptr));
}

// Text as the JSON file reads back: bytes that are not UTF-8 become U+FFFD.
py::str jsonText(const std::string& text) {
  PyObject* str =
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

template <typename T, std::size_t N>
py::list numbers(const std::array<T, N>& values) {
  py::list list;
  for (const T v : values) list.append(v);
  return list;
}

py::list marks(const Marks& m) {
  py::list list;
  for (int level = 0; level < kLevels; ++level) {
    const std::int32_t mark = m[static_cast<std::size_t>(level)];
    if (mark != kNoMark) list.append(py::dict(py::arg("level") = level, py::arg("mark") = mark));
  }
  return list;
}

py::object tableEntry(int entry) { return entry < 0 ? py::object(py::none()) : py::int_(entry); }

py::list limitTests(const std::vector<LimitTest>& tests) {
  py::list list;
  for (const LimitTest& t : tests) {
    list.append(py::dict(py::arg("level") = t.level, py::arg("distance") = jsonFloat(t.distance),
                         py::arg("residual") = jsonFloat(t.residual), py::arg("taken") = t.taken));
  }
  return list;
}

py::dict flatRun(int windows, int lower, int upper) {
  return py::dict(py::arg("windows") = windows, py::arg("lower") = lower,
                  py::arg("upper") = upper);
}

}  // namespace

py::object resultDictDirect(const Result& r) {
  py::dict out;
  out["completed"] = r.completed;
  out["status"] = r.status;
  out["read"] = py::dict(py::arg("stored") = r.read.stored, py::arg("surplus") = r.read.surplus,
                         py::arg("out_of_range") = r.read.outOfRange,
                         py::arg("malformed") = r.read.malformed,
                         py::arg("bounded") = r.read.bounded);
  py::list messages;
  for (const std::string& m : r.messages) messages.append(jsonText(m));
  out["messages"] = messages;
  out["histogram"] = py::dict(py::arg("raw") = numbers(r.raw),
                              py::arg("smoothed") = numbers(r.smoothed));
  out["marks"] = py::dict(py::arg("flat") = marks(r.flatMarks),
                          py::arg("screen") = marks(r.screenMarks),
                          py::arg("fit") = marks(r.fitMarks),
                          py::arg("widen") = marks(r.widenMarks));

  py::list windows;
  for (const ScanWindow& w : r.flat.windows) {
    windows.append(py::dict(py::arg("index") = w.index, py::arg("first") = w.first,
                            py::arg("last") = w.last, py::arg("vmax") = w.vmax,
                            py::arg("vmin") = w.vmin, py::arg("ratio") = jsonFloat(w.ratio),
                            py::arg("flat") = w.flat));
  }
  out["scan_windows"] = windows;
  py::list runs;
  for (const FlatRun& f : r.flat.runs) runs.append(flatRun(f.windows, f.lower, f.upper));
  out["flat_runs"] = runs;
  out["longest_flat_run"] =
      r.flat.found ? py::object(flatRun(r.flat.longestWindows, static_cast<int>(r.flat.longestLower),
                                        static_cast<int>(r.flat.longestUpper)))
                   : py::object(py::none());

  py::list screened;
  for (const ScreenedInterval& s : r.screened) {
    screened.append(py::dict(py::arg("lower") = s.lower, py::arg("upper") = s.upper,
                             py::arg("mean_left") = jsonFloat(s.meanLeft),
                             py::arg("mean_centre") = jsonFloat(s.meanCentre),
                             py::arg("mean_right") = jsonFloat(s.meanRight),
                             py::arg("marked") = s.marked));
  }
  out["screened"] = screened;

  py::list fits;
  for (const FitRecord& f : r.fits) {
    py::dict fit(py::arg("lower") = f.lower, py::arg("upper") = f.upper,
                 py::arg("center") = f.center, py::arg("center_count") = f.centerCount,
                 py::arg("lower_count") = f.lowerCount, py::arg("upper_count") = f.upperCount,
                 py::arg("uniform_error") = f.uniformError,
                 py::arg("uniform_width") = f.uniformWidth, py::arg("peaked") = f.peaked,
                 py::arg("table_entry") = tableEntry(f.tableEntry));
    if (f.peaked) {
      fit["peak_level"] = f.peakLevel;
      fit["peak_count"] = f.peakCount;
      fit["width_left"] = f.width1;
      fit["error_left"] = jsonFloat(f.error1);
      fit["width_right"] = f.width2;
      fit["error_right"] = jsonFloat(f.error2);
      fit["width"] = f.width;
      fit["error"] = jsonFloat(f.error);
    }
    fits.append(fit);
  }
  out["fits"] = fits;
  py::list errors;
  for (const float e : r.errors_min) errors.append(jsonFloat(e));
  out["fit_table"] = py::dict(py::arg("errors_min") = errors, py::arg("b_min") = numbers(r.b_min));

  py::list widenings;
  for (const WideningRecord& w : r.widenings) {
    widenings.append(py::dict(
        py::arg("table_entry") = w.tableEntry, py::arg("lower_before") = w.lowerBefore,
        py::arg("upper_before") = w.upperBefore, py::arg("width") = w.width,
        py::arg("peak_level") = w.peakLevel, py::arg("peak_count") = w.peakCount,
        py::arg("left") = limitTests(w.left), py::arg("right") = limitTests(w.right),
        py::arg("lower_after") = w.lowerAfter, py::arg("upper_after") = w.upperAfter,
        py::arg("error") = jsonFloat(w.error)));
  }
  out["widenings"] = widenings;

  py::list classes;
  for (const LevelClass& c : r.classes) {
    classes.append(py::dict(py::arg("first_gray") = c.firstGray,
                            py::arg("last_gray") = c.lastGray, py::arg("level") = c.level,
                            py::arg("pixels") = c.pixels));
  }
  out["classes"] = classes;
  out["unclassified"] = r.unclassified;
  return out;
}

#ifdef HISTSEG_PYTHON_JSON
py::object resultDictJson(const Result& r) {
  // The document as histseg-batch writes it, text that is not UTF-8 replaced, read
  // back by Python's own json module: the dict json.load gives for result.json.
  const std::string text = json::resultToJson(r).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace);
  return py::module_::import("json").attr("loads")(py::str(text));
}
#endif

py::object resultDict(const Result& r) {
#ifdef HISTSEG_PYTHON_JSON
  return resultDictJson(r);
#else
  return resultDictDirect(r);
#endif
}

}  // namespace histseg::python
