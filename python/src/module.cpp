// histseg._core: the library's analysis of a 170 x 170 gray image on numpy arrays,
// without files or console, under the pure-Python package histseg (python/histseg),
// which checks the arguments and documents the functions. See docs/python.md.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "array_input.hpp"
#include "fork_guard.hpp"
#include "gil.hpp"
#include "histseg/constants.hpp"
#include "histogram/scaling.hpp"
#include "histseg/histseg.hpp"
#include "path_argument.hpp"
#include "result_dict.hpp"
#include "result_object.hpp"
#include "stream.hpp"
#include "workspace.hpp"
#ifdef HISTSEG_PYTHON_LOAD
#include "load.hpp"
#endif
#include "image_entry.hpp"
#include "whole_image.hpp"
#ifdef HISTSEG_PYTHON_OBJECTS
#include "objects_entry.hpp"
#endif
#ifdef HISTSEG_PYTHON_EXPORTS
#include "exports_entry.hpp"
#endif

namespace py = pybind11;

namespace histseg::python {
namespace {

// Below this many pixels apply_levels keeps the GIL: releasing it would cost more.
constexpr py::ssize_t kReleaseGilPixels = py::ssize_t{1} << 16;

// histseg.analyse: the Result of one image (see copyInput for what it takes).
py::object analyseArray(py::handle image) {
  WorkspaceLease ws;
  // Only the copy out of the array needs the GIL: the array may change once it is
  // released. Widening the copy, the analysis and the result's compaction do without.
  copyInput(image, ws->pixels, "histseg.analyse");
  std::unique_ptr<Analysis> analysis;
  std::exception_ptr failure;
  withoutGil([&] {
    try {
      analysis = analyseCopy(ws->pixels, ws->analyser, ws->input, ws->result, ws->counted);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  ws->pixels.whole.release();
  if (failure) std::rethrow_exception(failure);
  return wrapResult(std::move(analysis));
}

// The threads asked for, None for the default; the package has checked the type.
int threadCount(py::handle threads) {
  return threads.is_none() ? defaultThreads() : threads.cast<int>();
}

// The level of an element: uint8 grays index the table; int32 values outside 0..255
// belong to no class and get 0, as the levelling leaves them.
inline std::int32_t levelOf(std::uint8_t g, const std::int32_t* table) { return table[g]; }
inline std::int32_t levelOf(std::int32_t g, const std::int32_t* table) {
  return g >= 0 && g <= kMaxLevel ? table[g] : 0;
}
// uint16 samples index a table of every sample, made through the result's window.
inline std::int32_t levelOf(std::uint16_t v, const std::int32_t* table) { return table[v]; }

// out[i] = level of in[i] over every element of `in`, read through its strides;
// `out` is C-ordered with the same shape.
template <typename In, typename Level>
void levelElements(const py::array& in, Level* out, const std::int32_t* table) {
  const py::ssize_t ndim = in.ndim();
  const auto* base = static_cast<const unsigned char*>(in.data());
  const auto read = [](const unsigned char* p) {
    In v;
    std::memcpy(&v, p, sizeof v);  // int32 views may start at any byte
    return v;
  };
  if (in.size() == 0) return;
  if (ndim == 0) {
    *out = static_cast<Level>(levelOf(read(base), table));
    return;
  }
  const py::ssize_t inner = in.shape(ndim - 1);
  const py::ssize_t innerStride = in.strides(ndim - 1);
  std::vector<py::ssize_t> index(static_cast<std::size_t>(ndim - 1), 0);
  const unsigned char* row = base;
  for (;;) {
    for (py::ssize_t j = 0; j < inner; ++j) {
      out[j] = static_cast<Level>(levelOf(read(row + j * innerStride), table));
    }
    out += inner;
    // The next row: an odometer over the outer dimensions.
    py::ssize_t d = ndim - 2;
    for (; d >= 0; --d) {
      const auto k = static_cast<std::size_t>(d);
      row += in.strides(d);
      if (++index[k] < in.shape(d)) break;
      row -= in.strides(d) * in.shape(d);
      index[k] = 0;
    }
    if (d < 0) return;
  }
}

template <typename In, typename Level>
py::array levelArray(const py::array& gray, const std::int32_t* table) {
  std::vector<py::ssize_t> shape(gray.shape(), gray.shape() + gray.ndim());
  py::array_t<Level> out(shape);
  Level* data = out.mutable_data();
  if (gray.size() >= kReleaseGilPixels) {
    withoutGil([&] { levelElements<In>(gray, data, table); });
  } else {
    levelElements<In>(gray, data, table);
  }
  return out;
}

// histseg.apply_levels on an array's data (the package deals with masks): the class
// map, C-ordered, of the image's shape.
py::array applyLevels(py::handle image, py::handle result, bool labels) {
  const py::array gray = levelsInput(image, "histseg.apply_levels");
  const Analysis& a = analysisOf(result, "histseg.apply_levels");
  const Marks limits = a.appliedMarks();
  std::array<std::int32_t, kLevels> table = levelTable(limits);
  if (labels) {
    // The class index 0..n-1; gray 0, in no class, with the first (as numpy.digitize
    // of the thresholds gives it).
    table[0] = kClassStep;
    for (std::int32_t& level : table) level = level / kClassStep - 1;
  }
  const bool narrow = labels || highestLevel(limits) <= kMaxLevel;
  if (py::isinstance<py::array_t<std::uint8_t>>(gray)) {
    return narrow ? levelArray<std::uint8_t, std::uint8_t>(gray, table.data())
                  : levelArray<std::uint8_t, std::uint16_t>(gray, table.data());
  }
  if (py::isinstance<py::array_t<std::uint16_t>>(gray)) {
    if (!a.window) {
      throw py::value_error(
          "histseg.apply_levels: uint16 samples need the window they were analysed through, "
          "and this result has none: analyse the image with analyse_image (or the file with "
          "load), or give the gray levels as uint8");
    }
    // Every sample's level through the window, as histseg-batch levels the file.
    std::vector<std::int32_t> wide(65536);
    for (std::uint32_t v = 0; v < wide.size(); ++v) wide[v] = table[windowGray(v, *a.window)];
    return narrow ? levelArray<std::uint16_t, std::uint8_t>(gray, wide.data())
                  : levelArray<std::uint16_t, std::uint16_t>(gray, wide.data());
  }
  return narrow ? levelArray<std::int32_t, std::uint8_t>(gray, table.data())
                : levelArray<std::int32_t, std::uint16_t>(gray, table.data());
}

// The input text of a file as the reader sees it: the reader takes kInputBound bytes
// and looks for one more to know whether the input went on, so no more is read (an
// endless file such as /dev/zero ends too). OSError naming the file on failure.
std::string readInput(const PathArgument& path) {
  std::string text;
  int error = 0;
  withoutGil([&] {
    std::FILE* fp = std::fopen(path.bytes.c_str(), "rb");
    if (fp == nullptr) {
      error = errno;
      return;
    }
    constexpr std::size_t kLimit = kInputBound + 1;
    std::vector<char> block(1 << 16);
    std::size_t n;
    while (text.size() < kLimit &&
           (n = std::fread(block.data(), 1, std::min(block.size(), kLimit - text.size()), fp)) > 0) {
      text.append(block.data(), n);
    }
    if (std::ferror(fp)) error = errno != 0 ? errno : EIO;
    std::fclose(fp);
  });
  if (error != 0) raiseOSError(error, path);
  return text;
}

// warnings.warn runs Python code; see stream.hpp on daemon threads: the references
// are plain ones, released by hand.
void warnAll(const std::vector<std::string>& messages, py::handle warningType, int stackLevel) {
  if (messages.empty()) return;
  PyObject* const warn = py::object(py::module_::import("warnings").attr("warn")).release().ptr();
  for (const std::string& message : messages) {
    PyObject* const text = bytesText(message).release().ptr();
    PyObject* const done = PyObject_CallFunction(warn, "OOi", text, warningType.ptr(), stackLevel);
    Py_DECREF(text);
    if (done == nullptr) {
      Py_DECREF(warn);
      throw py::error_already_set();
    }
    Py_DECREF(done);
  }
  Py_DECREF(warn);
}

// histseg.read_text: TextImage(image, warnings, summary) of the file; the warnings
// are also issued, `stackLevel` frames up, when `warn`.
py::object readTextFile(const py::object& pathObject, bool warn, py::handle warningType,
                        int stackLevel) {
  const PathArgument path = pathArgument(pathObject);
  const std::string text = readInput(path);
  auto image = std::make_unique<Image>();
  ReadSummary summary;
  std::vector<std::string> messages;
  withoutGil([&] { readText(text, path.bytes.c_str(), *image, summary, messages); });
  if (warn) warnAll(messages, warningType, stackLevel);
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  py::array_t<std::int32_t> array({kImageRows, kImageCols});
  std::memcpy(array.mutable_data(), image->data(), sizeof(Image));
  py::list warnings;
  for (const std::string& message : messages) warnings.append(bytesText(message));
  return recordType("TextImage")(array, warnings, readSummary(summary));
}

// histseg.analyse_text: the Result of the file read as histseg reads its input.
py::object analyseTextFile(const py::object& pathObject, bool warn, py::handle warningType,
                           int stackLevel) {
  const PathArgument path = pathArgument(pathObject);
  const std::string text = readInput(path);
  std::unique_ptr<Analysis> analysis;
  {
    WorkspaceLease ws;
    withoutGil([&] {
      ws->analyser.analyseText(text, path.bytes.c_str(), ws->result, nullptr);
      analysis = takeAnalysis(ws->result, nullptr);
    });
  }
  if (warn) warnAll(analysis->messages, warningType, stackLevel);
  return wrapResult(std::move(analysis));
}

// The stream inside a ResultIterator, or TypeError: not one, or one that holds no
// stream (made by __new__ alone).
ResultStream& streamOf(py::handle object) {
  if (!py::isinstance<ResultStream>(object)) {
    throw py::type_error("histseg.ResultIterator: expected a histseg.ResultIterator, got " +
                         typeName(object));
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(object.ptr());
  const py::detail::value_and_holder held = inst->get_value_and_holder();
  if (!held.holder_constructed() || held.value_ptr() == nullptr) {
    throw py::type_error("histseg.ResultIterator: an empty one (made by __new__ alone)");
  }
  return *static_cast<ResultStream*>(held.value_ptr());
}

void bindStream(py::module_& m) {
  py::class_<ResultStream> cls(
      m, "ResultIterator",
      "The results of analyse_iter, in input order. Iterate over it; close() (or leaving "
      "a with block) stops its threads before the end. Not picklable: pickle its results.");
  cls.def("__iter__", [](py::handle self) {
       streamOf(self);
       return py::reinterpret_borrow<py::object>(self);
     })
      .def("__next__",
           [](py::handle self) {
             std::optional<py::object> result = streamOf(self).next();
             if (!result) throw py::stop_iteration();
             return *result;
           })
      .def("close", [](py::handle self) { streamOf(self).close(); },
           "close(self, /)\n--\n\n"
           "Stops the threads (each finishes the image it is on) and drops the images read "
           "ahead; the iteration ends.")
      .def("__enter__", [](py::handle self) {
        streamOf(self);
        return py::reinterpret_borrow<py::object>(self);
      })
      .def("__exit__", [](py::handle self, const py::args&) {
        streamOf(self).close();
        return false;
      })
      // Images in flight and threads do not travel: pickle the results instead (the
      // default reduction would make an empty object of the class on the way).
      .def("__reduce_ex__", [](py::handle, py::handle) -> py::object {
        throw py::type_error("cannot pickle 'histseg.ResultIterator' object: it is a stream of "
                             "analyses in progress; pickle its results");
      });
  cls.attr("__module__") = "histseg";
  cls.attr("__new__") = py::cpp_function([](const py::args&, const py::kwargs&) -> py::object {
    throw py::type_error("histseg.ResultIterator cannot be made directly: analyse_iter makes one");
  });
}

}  // namespace
}  // namespace histseg::python

PYBIND11_MODULE(_core, m) {
  using namespace histseg::python;
  // The package's functions carry the signatures; these docstrings are the module's
  // own, with text signatures where inspect.signature should find one.
  py::options options;
  options.disable_function_signatures();

  registerForkHandlers();
  noteMainThread();
  m.doc() = "The extension under the histseg package: use the package.";
  m.attr("__version__") = histseg::version();
  m.attr("ROWS") = histseg::kImageRows;
  m.attr("COLS") = histseg::kImageCols;
  m.attr("LEVELS") = histseg::kLevels;
  m.attr("DEFAULT_THREADS") = defaultThreads();

  const py::module_ records = py::module_::import("histseg._records");
  bindResult(m, records);
  bindStream(m);
#ifdef HISTSEG_PYTHON_LOAD
  noteImageTypes(records.attr("LoadedImage"), true);
  bindLoad(m);
#else
  noteImageTypes(records.attr("LoadedImage"), false);
#endif

  PyObject* warning = PyErr_NewExceptionWithDoc(
      "histseg.ReadWarning",
      "A warning of the text reader: a word that is not a number, values past the last "
      "pixel, values outside 0..255.",
      PyExc_UserWarning, nullptr);
  if (warning == nullptr) throw py::error_already_set();
  // Kept for the life of the process: read_text uses it whatever becomes of the
  // module's attribute.
  const py::handle warningType(warning);
  m.attr("ReadWarning") = py::reinterpret_borrow<py::object>(warningType);

  m.def("analyse", &analyseArray);
  bindImageEntries(m);
  bindWholeImage(m);
#ifdef HISTSEG_PYTHON_OBJECTS
  bindObjects(m);
#endif
#ifdef HISTSEG_PYTHON_EXPORTS
  bindExports(m);
#endif
  // Handles, not objects, for arguments the call may still hold when a daemon thread
  // is ended inside the iterable's code (see stream.hpp).
  m.def("analyse_many", [](py::handle images, py::handle threads) {
    return analyseAll(images, threadCount(threads), "histseg.analyse_many");
  });
  m.def("analyse_iter", [](py::handle images, py::handle threads) {
    return std::make_unique<ResultStream>(images, threadCount(threads), "histseg.analyse_iter");
  });
  m.def("apply_levels", &applyLevels);
  m.def("read_text", [warningType](const py::object& path, bool warn, int stackLevel) {
    return readTextFile(path, warn, warningType, stackLevel);
  });
  m.def("analyse_text", [warningType](const py::object& path, bool warn, int stackLevel) {
    return analyseTextFile(path, warn, warningType, stackLevel);
  });
  m.def("_result_from_state", &resultFromState);
  m.def("_result_dict_direct", [](py::handle result) {
    return resultDictDirect(analysisOf(result, "histseg._result_dict_direct"));
  });
  m.attr("_TO_DICT_FROM_BATCH_JSON") = kDictFromBatchJson;
  m.def("_hold_locks_for", [](double seconds) {
    withoutGil([&] { holdLocksFor(seconds); });
  });
}
