/*
 * Turns a Python image argument into plain C++ data and runs the analysis on it. copyInput, which
 * reads Python objects, chooses one of three sources: a view of an array of another size or dtype,
 * the 256 counts of a LoadedImage, or the 170 x 170 pixels. It records the choice in a PixelCopy
 * that is reused from call to call, and analyseCopy then follows that record. The refusals are
 * raised while copying, with the caller's name in the text. noteImageTypes has to run first, since
 * the type tests compare with the types it stores.
 */
#include "array_input.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "analysis.hpp"
#include "histseg/constants.hpp"
#include "main/flags.hpp"

namespace histseg::python {
namespace {

constexpr char kExpectedImage[] = "a numpy.ndarray of shape (170, 170) and dtype uint8 or int32";

// Kept for the life of the process (never released), like the module's other types.
PyObject* maskedArrayType = nullptr;
// While this is null isInstance answers false, so a LoadedImage would be refused as something that
// is not an array.
PyObject* loadedImageType = nullptr;
// Changes only the wording of copyPixels' shape error, which names histseg.load when it is there
// to be called.
bool loadBuilt = false;

// Written as Python prints a tuple: "(170, 170)" for two dimensions, "(5,)" for one, "()" for
// none.
std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(array.shape(d));
  }
  if (array.ndim() == 1) text += ",";
  return text + ")";
}

std::string dtypeText(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

// Subclasses count as instances. A result of -1 means the check itself raised in Python, and that
// exception is passed on instead of being read as a no.
bool isInstance(py::handle object, PyObject* type) {
  if (type == nullptr) return false;
  const int is = PyObject_IsInstance(object.ptr(), type);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// What to say of an array of another dtype: the lossless conversion when there is
// one (every value of the dtype is an int32), nothing otherwise, since rounding or
// clipping is the caller's choice to make.
std::string dtypeRefusal(const std::string& caller, const py::array& array, const char* expected) {
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  std::string message = caller + ": expected " + expected + ", got dtype " + dtypeText(array);
  if (kind == 'b') {
    // A bool array gets no conversion hint, because turning a mask into 0 and 1 would give an
    // image nobody meant.
    message += "; a bool array is a mask, not an image: analyse_image(image, mask=...) takes it";
  } else if (kind == 'i' && size == 4) {
    // The callers accept native int32 before they come here, so a signed 4-byte dtype that arrives
    // differs by its byte order.
    message += " (not in native byte order); a.astype(numpy.int32) converts it without loss";
  } else if ((kind == 'i' && size < 4) || (kind == 'u' && size <= 2)) {
    // int8, int16, uint8 and uint16 fit in int32 whole. uint32 and int64 do not (4294967295 is
    // past the int32 range), so they get the bare refusal, as floats do.
    message += "; a.astype(numpy.int32) converts it without loss";
  }
  return message;
}

// Copies the 170 x 170 elements of a 2-D array of T through its strides into `out`,
// row-major. memcpy for every element, since a view of int32 values may start at
// any byte (e.g. a field of a packed structured array).
template <typename T>
void copyStrided(const py::array& array, T* out) {
  // The caller must have checked the shape and that the dtype is T; nothing is tested here. data()
  // points at element [0, 0] whatever the layout, so strides, which are in bytes, may be negative
  // (a reversed view) or 0 (a broadcast one).
  const auto* base = static_cast<const unsigned char*>(array.data());
  const py::ssize_t rowStride = array.strides(0);
  const py::ssize_t colStride = array.strides(1);
  // 170 bytes a row for uint8, 680 for int32.
  constexpr auto kRowBytes = static_cast<py::ssize_t>(kImageCols * sizeof(T));
  if (colStride == static_cast<py::ssize_t>(sizeof(T))) {
    // Rows of adjacent elements: one block per row, or one for the whole image.
    if (rowStride == kRowBytes) {
      std::memcpy(out, base, kPixelCount * sizeof(T));
      return;
    }
    // Reached with gaps between rows or rows in reverse order: a slice of a 512-wide uint8 image
    // has a row stride of 512 but still 170 adjacent bytes in each row.
    for (int i = 0; i < kImageRows; ++i) {
      std::memcpy(out + i * kImageCols, base + i * rowStride, kRowBytes);
    }
    return;
  }
  // The general case, element by element. A uint8 array in Fortran order comes here with a column
  // stride of 170 and a row stride of 1.
  for (int i = 0; i < kImageRows; ++i) {
    const unsigned char* row = base + i * rowStride;
    for (int j = 0; j < kImageCols; ++j) {
      std::memcpy(out + i * kImageCols + j, row + j * colStride, sizeof(T));
    }
  }
}

// Whether a LoadedImage is analysed by its counts: loaded for the histogram of the
// whole image, unless that is the 170 x 170 grid itself without a mask, which
// histseg-batch analyses as a text image (echo and read summary included).
bool byCounts(py::handle loaded, const std::string& caller) {
  const py::object histogram = loaded.attr("histogram");
  if (!py::isinstance<py::str>(histogram)) {
    throw py::type_error(caller + ": a LoadedImage's histogram must be 'image' or 'grid', not " +
                         typeName(histogram));
  }
  const std::string kind = histogram.cast<std::string>();
  if (kind == "grid") return false;
  if (kind != "image") {
    throw py::value_error(caller + ": a LoadedImage's histogram must be 'image' or 'grid', not '" +
                          kind + "'");
  }
  // A mask settles it before the region is read: even a 170 x 170 region goes by its counts then.
  if (!loaded.attr("mask").is_none()) return true;
  const py::object region = loaded.attr("region");
  // The borrow checks nothing, so the tuple test below must stay to the left of size(), which is
  // then asked of a real tuple only.
  const py::sequence area = py::reinterpret_borrow<py::sequence>(region);
  if (!py::isinstance<py::tuple>(region) || area.size() != 4) {
    throw py::type_error(caller + ": a LoadedImage's region must be a tuple (left, top, width, height)");
  }
  // Only width and height matter, not the position: (10, 20, 170, 170) is the grid and gives
  // false, (0, 0, 512, 512) gives true.
  return !(py::int_(area[2]).cast<long long>() == kImageCols &&
           py::int_(area[3]).cast<long long>() == kImageRows);
}

// Whether the grid of a LoadedImage was area-averaged from its region by a factor
// large enough for the resampled flag.
bool largeResampling(py::handle loaded, const std::string& caller) {
  // The region is checked again because byCounts returns without reading it when the histogram is
  // 'grid'.
  const py::object region = loaded.attr("region");
  const py::sequence area = py::reinterpret_borrow<py::sequence>(region);
  if (!py::isinstance<py::tuple>(region) || area.size() != 4) {
    throw py::type_error(caller +
                         ": a LoadedImage's region must be a tuple (left, top, width, height)");
  }
  return isLargeResampling(py::int_(area[2]).cast<std::int64_t>(),
                           py::int_(area[3]).cast<std::int64_t>());
}

// The 256 counts of a LoadedImage into `copy`: non-negative integers the analysis can
// scale (not all 0, nor past its bound).
void copyCounts(py::handle counts, PixelCopy& copy, const std::string& caller) {
  const std::string what = caller + ": a LoadedImage's counts";
  if (!py::isinstance<py::array>(counts)) {
    throw py::type_error(what + " must be a numpy array of 256 integers, not " + typeName(counts));
  }
  const auto array = py::reinterpret_borrow<py::array>(counts);
  const char kind = array.dtype().kind();
  if (kind != 'u' && kind != 'i') {
    throw py::type_error(what + " must be integers, not dtype " + dtypeText(array));
  }
  if (array.ndim() != 1 || array.shape(0) != kLevels) {
    throw py::value_error(what + " must be 256, not shape " + shapeText(array));
  }
  // forcecast accepts integers of any width, and c_style makes them contiguous. Since the kind was
  // tested above, the cast never has a fraction to drop.
  constexpr int kFlags = py::array::c_style | py::array::forcecast;
  if (!copy.counts) copy.counts = std::make_unique<std::array<std::uint64_t, kLevels>>();
  std::array<std::uint64_t, kLevels>& out = *copy.counts;
  // Signed counts go through int64 so that a negative one can be seen; cast straight to uint64, -1
  // would become 18446744073709551615.
  if (kind == 'i') {
    const auto values = py::array_t<std::int64_t, kFlags>::ensure(array);
    if (!values) throw py::error_already_set();
    for (int g = 0; g < kLevels; ++g) {
      const std::int64_t v = values.at(g);
      if (v < 0) throw py::value_error(what + ": a count is negative");
      out[static_cast<std::size_t>(g)] = static_cast<std::uint64_t>(v);
    }
  } else {
    const auto values = py::array_t<std::uint64_t, kFlags>::ensure(array);
    if (!values) throw py::error_already_set();
    for (int g = 0; g < kLevels; ++g) out[static_cast<std::size_t>(g)] = values.at(g);
  }
  // The scaled histogram itself is thrown away. Scaling is tried here so that bad counts are
  // refused while the argument is read, and analyseCopy can rely on them.
  Histogram scaled{};
  if (!scaledHistogram(out, scaled)) {
    throw py::value_error(what + " sum to 0 (or past 6e14)");
  }
  // Set last, after every check has passed, because this flag is what sends analyseCopy to the
  // counts.
  copy.fromCounts = true;
}

}  // namespace

void noteImageTypes(py::handle loadedImage, bool withLoad) {
  // release() keeps the reference the temporary owned, while the LoadedImage type is only borrowed
  // from the caller and needs a reference added.
  maskedArrayType = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();
  loadedImageType = loadedImage.inc_ref().ptr();
  loadBuilt = withLoad;
}

std::string typeName(py::handle object) {
  const py::handle type = py::type::handle_of(object);
  const std::string module = py::str(type.attr("__module__")).cast<std::string>();
  const std::string name = py::str(type.attr("__qualname__")).cast<std::string>();
  return module == "builtins" ? name : module + "." + name;
}

std::optional<SampleWindow> windowOf(py::handle window, const char* function) {
  if (window.is_none()) return std::nullopt;
  const std::string caller = function;
  if (!py::isinstance<py::tuple>(window) || py::len(window) != 3) {
    throw py::type_error(caller + ": a window is None or (kind, lo, hi)");
  }
  const py::tuple t = py::reinterpret_borrow<py::tuple>(window);
  const std::string kind = t[0].cast<std::string>();
  SampleWindow w;
  if (kind == "auto") {
    w.kind = SampleWindow::Kind::Auto;
  } else if (kind == "full") {
    w.kind = SampleWindow::Kind::Full;
  } else if (kind == "fixed") {
    w.kind = SampleWindow::Kind::Fixed;
  } else if (kind == "high-byte") {
    w.kind = SampleWindow::Kind::HighByte;
  } else {
    throw py::value_error(caller + ": not a kind of window: " + kind);
  }
  w.lo = t[1].cast<std::uint32_t>();
  w.hi = t[2].cast<std::uint32_t>();
  // Applies to every kind, "auto" and "full" included. lo may equal hi, and 65535 is the largest
  // 16-bit sample.
  if (w.lo > w.hi || w.hi > 65535) throw py::value_error(caller + ": not a window");
  return w;
}

// Whether a LoadedImage asks for the refined limits: its `limits`, 'analysis' or
// 'refined'.
bool refinedOf(py::handle loaded, const std::string& caller) {
  const py::object limits = loaded.attr("limits");
  if (!py::isinstance<py::str>(limits)) {
    throw py::type_error(caller + ": a LoadedImage's limits must be 'analysis' or 'refined', not " +
                         typeName(limits));
  }
  const std::string kind = limits.cast<std::string>();
  if (kind != "analysis" && kind != "refined") {
    throw py::value_error(caller +
                          ": a LoadedImage's limits must be 'analysis' or 'refined', not '" +
                          kind + "'");
  }
  return kind == "refined";
}

// Whether `object` is an array the grid analysis does not take but the whole-image
// one does: 2-D, of a dtype counted, not a 170 x 170 array of uint8 or int32.
bool wholeImageArray(py::handle object) {
  // MaskedArray is a subclass of ndarray, so it is excluded by name; it then goes on to
  // copyPixels, which refuses it with advice.
  if (!py::isinstance<py::array>(object) || isInstance(object, maskedArrayType)) return false;
  const auto array = py::reinterpret_borrow<py::array>(object);
  ElementRule rule;
  if (array.ndim() != 2 || !ruleOf(array.dtype(), rule)) return false;
  if (!array.dtype().attr("isnative").cast<bool>()) return false;  // copyPixels says why
  // Shape and dtype must both match: a 170 x 170 uint16 array is counted as a whole image, and so
  // is a 512 x 512 uint8 one.
  const bool grid = array.shape(0) == kImageRows && array.shape(1) == kImageCols &&
                    (py::isinstance<py::array_t<std::uint8_t>>(array) ||
                     py::isinstance<py::array_t<std::int32_t>>(array));
  return !grid;
}

void copyInput(py::handle object, PixelCopy& copy, const char* function) {
  // The copy may still hold the previous argument's state. Without these resets a plain array
  // would inherit the window or limits of an earlier LoadedImage, and an old view would be
  // analysed in place of the new pixels.
  copy.window.reset();
  copy.refined = false;
  copy.resampled = false;
  copy.whole.release();
  if (wholeImageArray(object)) {
    // fromCounts may be left over from an earlier call here, which does no harm because
    // analyseCopy looks at `whole` first.
    copy.whole = wholeView(object, py::none(), function);
    return;
  }
  const bool loaded = isInstance(object, loadedImageType);
  if (loaded && byCounts(object, function)) {
    copyCounts(object.attr("counts"), copy, function);
  } else {
    copyPixels(object, copy, function);
  }
  if (loaded) {
    copy.window = windowOf(object.attr("window"), function);
    copy.refined = refinedOf(object, function);
    // Counts come from no averaged grid, so the flag stays false for them.
    if (!copy.fromCounts) copy.resampled = largeResampling(object, function);
  }
}

void copyPixels(py::handle object, PixelCopy& copy, const char* function) {
  const std::string caller = function;
  copy.fromCounts = false;
  if (isInstance(object, loadedImageType)) {
    // The grid inside a LoadedImage passes the same checks as an array given directly.
    copyPixels(object.attr("image"), copy, function);
    return;
  }
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(caller + ": expected " + kExpectedImage + ", got " + typeName(object));
  }
  // Must follow the ndarray test, which a masked array passes, and precede the copy, which would
  // read the values under the mask as pixels.
  if (isInstance(object, maskedArrayType)) {
    throw py::type_error(caller + ": a masked array is not taken, the analysis has no mask; " +
                         "numpy.ma.filled(a.astype(numpy.int32), -1) leaves the masked pixels " +
                         "out of the histogram (int32 values outside 0..255 are left out)");
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  // These tests compare the dtype and convert nothing, so an int64 array is refused rather than
  // narrowed.
  const bool isUint8 = py::isinstance<py::array_t<std::uint8_t>>(array);
  const bool isInt32 = !isUint8 && py::isinstance<py::array_t<std::int32_t>>(array);
  if (!isUint8 && !isInt32) {
    throw py::type_error(dtypeRefusal(caller, array, "dtype uint8 or int32"));
  }
  if (array.ndim() != 2) {
    throw py::value_error(caller + ": expected a 2-D array of shape (170, 170), got a " +
                          std::to_string(array.ndim()) + "-D array of shape " +
                          shapeText(array));
  }
  if (array.shape(0) != kImageRows || array.shape(1) != kImageCols) {
    throw py::value_error(caller + ": expected shape (170, 170), got " + shapeText(array) +
                          (loadBuilt ? "; histseg.load brings an image file of any size to 170 x 170"
                                     : ""));
  }
  // copyStrided writes all 28 900 values through a pointer to the first row, which needs rows
  // without padding between them.
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  // Tells which buffer is current; the other may still hold the pixels of an earlier argument.
  copy.wide = isInt32;
  if (isUint8) {
    if (!copy.gray) copy.gray = std::make_unique<std::array<std::uint8_t, kPixelCount>>();
    copyStrided(array, copy.gray->data());
  } else {
    if (!copy.values) copy.values = std::make_unique<Image>();
    copyStrided(array, (*copy.values)[0].data());
  }
}

// The reference points into `copy` or to `scratch`, so both must outlive its use. For int32 values
// `scratch` is left untouched.
const Image& pixelImage(const PixelCopy& copy, Image& scratch) {
  if (copy.wide) return *copy.values;
  convert(copy.gray->data(), scratch[0].data(), kPixelCount);
  return scratch;
}

std::unique_ptr<Analysis> analyseCopy(const PixelCopy& copy, Analyser& analyser, Image& scratch,
                                      Result& result, Counted& counted) {
  // Tested before fromCounts, which copyInput does not clear for a whole view.
  if (!copy.whole.empty()) {
    countWhole(copy.whole, counted, copy.whole.function);
    return analyseCounted(counted, SampleWindow{}, false, analyser, result, copy.whole.function);
  }
  if (copy.fromCounts) {
    // Checked by copyCounts: the counts scale.
    analyser.analyseCountsLeavingImages(*copy.counts, result, nullptr);
    // The counts of an image of any size: no grid analysed.
    std::unique_ptr<Analysis> analysis = takeCountsAnalysis(result);
    // Uses the unscaled counts, replacing the 28 900 pixels an Analysis assumes by default.
    analysis->countedAtOwnSize(*copy.counts);
    analysis->window = copy.window;
    analysis->refined = copy.refined;
    return analysis;
  }
  analyser.analyse(pixelImage(copy, scratch), result, nullptr);
  // uint8 pixels are handed over as they are; for int32 a null pointer makes takeAnalysis narrow
  // the result's own image.
  std::unique_ptr<Analysis> analysis =
      takeAnalysis(result, copy.wide ? nullptr : copy.gray->data());
  // The analyser is not told of these three settings, so they are carried over from the copy by
  // hand.
  analysis->window = copy.window;
  analysis->refined = copy.refined;
  analysis->resampled = copy.resampled;
  return analysis;
}

py::array levelsInput(py::handle object, const char* function) {
  const std::string caller = function;
  constexpr char kExpected[] = "a numpy.ndarray of dtype uint8, uint16 or int32 (any shape)";
  // A LoadedImage is no array and would fail the next test anyway; caught here, the message can
  // name the attributes to pass instead.
  if (isInstance(object, loadedImageType)) {
    throw py::type_error(caller + ": expected " + kExpected + ", got a histseg.LoadedImage; " +
                         "pass its gray (the whole image) or its image (the 170 x 170 grid)");
  }
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(caller + ": expected " + kExpected + ", got " + typeName(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  if (!py::isinstance<py::array_t<std::uint8_t>>(array) &&
      !py::isinstance<py::array_t<std::uint16_t>>(array) &&
      !py::isinstance<py::array_t<std::int32_t>>(array)) {
    throw py::type_error(
        dtypeRefusal(caller, array, "a gray image of dtype uint8, uint16 or int32"));
  }
  // No pixel is copied: the returned handle refers to the caller's own array, strides included.
  return array;
}

}  // namespace histseg::python
