// The Python module histseg: the library's analysis of a 170 x 170 gray image on
// numpy arrays, without files or console. See README.md, "From Python".
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "array_input.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "path_argument.hpp"
#include "histseg/constants.hpp"
#include "result_dict.hpp"
#include "result_object.hpp"
#include "workspace.hpp"
#ifdef HISTSEG_PYTHON_LOAD
#include "load.hpp"
#endif

namespace py = pybind11;

namespace histseg::python {
namespace {

// Below this many pixels apply_levels keeps the GIL: releasing it would cost more.
constexpr py::ssize_t kReleaseGilPixels = py::ssize_t{1} << 16;

py::object analyseArray(py::handle image) {
  WorkspaceLease workspace;
  // Only the copy out of the array needs the GIL: the array may change once it is
  // released. Widening the copy, the result (two images and more) and the analysis
  // do without.
  copyPixels(image, workspace->pixels, workspace->input, "histseg.analyse");
  std::unique_ptr<Result> result;
  {
    const py::gil_scoped_release release;
    widenPixels(workspace->pixels, workspace->input);
    result = std::make_unique<Result>();
    workspace->analyser.analyse(workspace->input, *result, nullptr);
  }
  return wrapResult(std::move(result));
}

// The pixels of every image are copied out first, with the GIL; then `threads`
// threads of the library's own take the images in turn, without the GIL, each with
// a workspace of its own. One release of the GIL for the whole list.
py::list analyseMany(const py::iterable& images, std::optional<int> threadCount) {
  if (threadCount && *threadCount < 1) {
    throw py::value_error("histseg.analyse_many: threads must be at least 1, got " +
                          std::to_string(*threadCount));
  }
  std::vector<PixelCopy> pixels;
  std::vector<std::unique_ptr<Image>> wide;  // int32 images, by index (else null)
  std::unique_ptr<Image> values(new Image);   // where an int32 image is copied to
  for (const py::handle image : images) {
    const std::string name = "histseg.analyse_many: image " + std::to_string(pixels.size());
    pixels.emplace_back();
    copyPixels(image, pixels.back(), *values, name.c_str());
    if (pixels.back().wide) {
      wide.push_back(std::move(values));
      values.reset(new Image);
    } else {
      wide.push_back(nullptr);
    }
  }
  const std::size_t count = pixels.size();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers =
      std::min<std::size_t>(count, threadCount ? static_cast<std::size_t>(*threadCount) : cores);

  std::vector<std::unique_ptr<Result>> results(count);
  {
    const py::gil_scoped_release release;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
      try {
        WorkspaceLease workspace;
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
          const Image* input = wide[i].get();
          if (input == nullptr) {
            widenPixels(pixels[i], workspace->input);
            input = &workspace->input;
          }
          auto result = std::make_unique<Result>();
          workspace->analyser.analyse(*input, *result, nullptr);
          results[i] = std::move(result);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        next = count;  // the others stop at their next image
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (std::size_t t = 1; t < workers; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those running share the images
      }
    }
    if (workers > 0) work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
  }
  py::list out;
  for (std::unique_ptr<Result>& result : results) out.append(wrapResult(std::move(result)));
  return out;
}

// out[i] = table[in[i]] over every element of `in`, read through its strides; `out`
// is C-ordered with the same shape.
template <typename Level>
void levelElements(const py::array& in, Level* out, const Level (&table)[kLevels]) {
  const py::ssize_t ndim = in.ndim();
  const auto* base = static_cast<const unsigned char*>(in.data());
  if (in.size() == 0) return;
  if (ndim == 0) {
    *out = table[*base];
    return;
  }
  const py::ssize_t inner = in.shape(ndim - 1);
  const py::ssize_t innerStride = in.strides(ndim - 1);
  std::vector<py::ssize_t> index(static_cast<std::size_t>(ndim - 1), 0);
  const unsigned char* row = base;
  for (;;) {
    if (innerStride == 1) {
      for (py::ssize_t j = 0; j < inner; ++j) out[j] = table[row[j]];
    } else {
      for (py::ssize_t j = 0; j < inner; ++j) out[j] = table[row[j * innerStride]];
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

template <typename Level>
py::array levelArray(const py::array& gray, const std::array<std::int32_t, kLevels>& levels) {
  Level table[kLevels];
  for (int g = 0; g < kLevels; ++g) table[g] = static_cast<Level>(levels[static_cast<std::size_t>(g)]);
  std::vector<py::ssize_t> shape(gray.shape(), gray.shape() + gray.ndim());
  py::array_t<Level> out(shape);
  Level* data = out.mutable_data();
  if (gray.size() >= kReleaseGilPixels) {
    const py::gil_scoped_release release;
    levelElements(gray, data, table);
  } else {
    levelElements(gray, data, table);
  }
  return out;
}

py::array applyLevels(py::handle image, py::handle result) {
  const py::array gray = grayArray(image, "histseg.apply_levels");
  const Result& r = resultOf(result, "histseg.apply_levels");
  const std::array<std::int32_t, kLevels> levels = levelTable(r.widenMarks);
  const std::int32_t highest = *std::max_element(levels.begin(), levels.end());
  if (highest <= 255) return levelArray<std::uint8_t>(gray, levels);
  return levelArray<std::uint16_t>(gray, levels);
}

// The input text of a file as the reader sees it: the reader takes kInputBound bytes
// and looks for one more to know whether the input went on, so no more is read (an
// endless file such as /dev/zero ends too). OSError naming the file on failure.
std::string readInput(const PathArgument& path) {
  std::string text;
  int error = 0;
  {
    const py::gil_scoped_release release;
    std::FILE* fp = std::fopen(path.bytes.c_str(), "rb");
    if (fp == nullptr) {
      error = errno;
    } else {
      constexpr std::size_t kLimit = kInputBound + 1;
      char block[1 << 16];
      std::size_t n;
      while (text.size() < kLimit &&
             (n = std::fread(block, 1, std::min(sizeof block, kLimit - text.size()), fp)) > 0) {
        text.append(block, n);
      }
      if (std::ferror(fp)) error = errno != 0 ? errno : EIO;
      std::fclose(fp);
    }
  }
  if (error != 0) raiseOSError(error, path);
  return text;
}

void warnAll(const std::vector<std::string>& messages, py::handle warningType) {
  const py::object warn = py::module_::import("warnings").attr("warn");
  // Level 1: the innermost Python frame, the caller of the module's function.
  for (const std::string& message : messages) warn(bytesText(message), warningType, 1);
}

py::object readTextFile(const py::object& pathObject, bool warn, py::handle warningType,
                        py::handle textImageType) {
  const PathArgument path = pathArgument(pathObject);
  const std::string text = readInput(path);
  auto image = std::make_unique<Image>();
  ReadSummary summary;
  std::vector<std::string> messages;
  {
    const py::gil_scoped_release release;
    readText(text, path.bytes.c_str(), *image, summary, messages);
  }
  if (warn) warnAll(messages, warningType);
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  py::array_t<std::int32_t> array({kImageRows, kImageCols});
  std::memcpy(array.mutable_data(), image->data(), sizeof(Image));
  py::list warnings;
  for (const std::string& message : messages) warnings.append(bytesText(message));
  return textImageType(array, warnings, readSummary(summary));
}

py::object analyseTextFile(const py::object& pathObject, bool warn, py::handle warningType) {
  const PathArgument path = pathArgument(pathObject);
  const std::string text = readInput(path);
  auto result = std::make_unique<Result>();
  {
    const py::gil_scoped_release release;
    WorkspaceLease workspace;
    workspace->analyser.analyseText(text, path.bytes.c_str(), *result, nullptr);
  }
  if (warn) warnAll(result->messages, warningType);
  return wrapResult(std::move(result));
}

}  // namespace
}  // namespace histseg::python

PYBIND11_MODULE(histseg, m) {
  using namespace histseg::python;
  m.doc() =
      "Segmentation of a 170 x 170 gray image by its histogram: the analysis of the histseg "
      "library on numpy arrays, without files or console.";
  m.attr("__version__") = histseg::version();
  m.attr("ROWS") = histseg::kImageRows;
  m.attr("COLS") = histseg::kImageCols;
  m.attr("LEVELS") = histseg::kLevels;

  bindResult(m);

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

  py::object textImage =
      py::module_::import("collections")
          .attr("namedtuple")("TextImage", std::vector<std::string>{"image", "warnings", "summary"},
                              py::arg("module") = "histseg");
  textImage.attr("__doc__") =
      "A text image as read_text reads it: the image (int32, 170 x 170), the warnings (a "
      "list of str) and the ReadSummary.";
  m.attr("TextImage") = textImage;
  const py::handle textImageType = textImage.release();

  m.def("analyse", &analyseArray, py::arg("image"),
        "analyse(image) -> Result\n\n"
        "Analyses a 170 x 170 gray image: a numpy array of dtype uint8, in any layout, or of "
        "dtype int32 (as read_text returns; values outside 0..255 are left out of the "
        "histogram and the levelling). The GIL is released during the analysis.");
  m.def("analyse_many", &analyseMany, py::arg("images"), py::kw_only(),
        py::arg("threads") = py::none(),
        "analyse_many(images, *, threads=None) -> list[Result]\n\n"
        "analyse() of every image of an iterable, on `threads` threads of the library "
        "(default: one per CPU, at most one per image), in the order given. The pixels "
        "are copied out of every array first; the analyses then run without the GIL.");
  m.def("apply_levels", &applyLevels, py::arg("image"), py::arg("result"),
        "apply_levels(image, result) -> numpy.ndarray\n\n"
        "The class levels of `result` applied to a uint8 gray image of any shape: gray 0 "
        "stays 0, the first class becomes 25, the next 50, and so on. The array has the "
        "image's shape, dtype uint8 when every level of the result is at most 255 (ten "
        "classes or fewer), else uint16.");
  m.def(
      "read_text",
      [warningType, textImageType](const py::object& path, bool warn) {
        return readTextFile(path, warn, warningType, textImageType);
      },
      py::arg("path"), py::kw_only(), py::arg("warn") = true,
      "read_text(path, *, warn=True) -> TextImage\n\n"
      "Reads an image in the text format of blood_cells.txt exactly as histseg reads it. "
      "Returns TextImage(image, warnings, summary): the image as int32 (170 x 170; values "
      "may lie outside 0..255), the reader's warnings as strings, and its ReadSummary. "
      "With warn=True each warning is also issued as a histseg.ReadWarning. OSError when "
      "the file cannot be read.");
  m.def(
      "analyse_text",
      [warningType](const py::object& path, bool warn) {
        return analyseTextFile(path, warn, warningType);
      },
      py::arg("path"), py::kw_only(), py::arg("warn") = true,
      "analyse_text(path, *, warn=True) -> Result\n\n"
      "Reads a text image as histseg reads blood_cells.txt and analyses it: the result's "
      "read summary and messages are the reader's (those histseg prints on standard "
      "error, without \"histseg: \"). With warn=True each message is also issued as a "
      "histseg.ReadWarning. OSError when the file cannot be read.");
  m.def("_result_dict_direct", &resultDictDirect, py::arg("result"),
        "Result.to_dict() built key by key in the module (used when the batch tool's JSON "
        "conversion is not built).");
  m.attr("_TO_DICT_FROM_BATCH_JSON") = kDictFromBatchJson;
#ifdef HISTSEG_PYTHON_LOAD
  bindLoad(m);
#endif
}
