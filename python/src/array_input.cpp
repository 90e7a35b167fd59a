#include "array_input.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "histseg/constants.hpp"

namespace histseg::python {
namespace {

constexpr char kExpectedImage[] =
    "a numpy.ndarray of shape (170, 170) and dtype uint8 (or int32, as read_text returns)";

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

// Copies the 170 x 170 elements of a 2-D array of T through its strides into `out`,
// row-major. memcpy for every element, since a view of int32 values may start at
// any byte (e.g. a field of a packed structured array).
template <typename T>
void copyStrided(const py::array& array, T* out) {
  const auto* base = static_cast<const unsigned char*>(array.data());
  const py::ssize_t rowStride = array.strides(0);
  const py::ssize_t colStride = array.strides(1);
  constexpr auto kRowBytes = static_cast<py::ssize_t>(kImageCols * sizeof(T));
  if (colStride == static_cast<py::ssize_t>(sizeof(T))) {
    // Rows of adjacent elements: one block per row, or one for the whole image.
    if (rowStride == kRowBytes) {
      std::memcpy(out, base, kPixelCount * sizeof(T));
      return;
    }
    for (int i = 0; i < kImageRows; ++i) {
      std::memcpy(out + i * kImageCols, base + i * rowStride, kRowBytes);
    }
    return;
  }
  for (int i = 0; i < kImageRows; ++i) {
    const unsigned char* row = base + i * rowStride;
    for (int j = 0; j < kImageCols; ++j) {
      std::memcpy(out + i * kImageCols + j, row + j * colStride, sizeof(T));
    }
  }
}

}  // namespace

std::string typeName(py::handle object) {
  const py::handle type = py::type::handle_of(object);
  const std::string module = py::str(type.attr("__module__")).cast<std::string>();
  const std::string name = py::str(type.attr("__qualname__")).cast<std::string>();
  return module == "builtins" ? name : module + "." + name;
}

void copyPixels(py::handle object, PixelCopy& copy, Image& image, const char* function) {
  const std::string caller = function;
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(caller + ": expected " + kExpectedImage + ", got " + typeName(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  const bool isUint8 = py::isinstance<py::array_t<std::uint8_t>>(array);
  const bool isInt32 = !isUint8 && py::isinstance<py::array_t<std::int32_t>>(array);
  if (!isUint8 && !isInt32) {
    throw py::type_error(caller + ": expected dtype uint8 (or int32 in native byte order, " +
                         "as read_text returns), got an array of dtype " + dtypeText(array) +
                         "; convert it with numpy.clip(a, 0, 255).astype(numpy.uint8) if " +
                         "that is what is meant");
  }
  if (array.ndim() != 2) {
    throw py::value_error(caller + ": expected a 2-D array of shape (170, 170), got a " +
                          std::to_string(array.ndim()) + "-D array of shape " +
                          shapeText(array));
  }
  if (array.shape(0) != kImageRows || array.shape(1) != kImageCols) {
    throw py::value_error(caller + ": expected shape (170, 170), got " + shapeText(array)
#ifdef HISTSEG_PYTHON_LOAD
                          + "; histseg.load brings an image file of any size to 170 x 170"
#endif
    );
  }
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  copy.wide = isInt32;
  if (isUint8) {
    copyStrided(array, copy.gray.data());
  } else {
    copyStrided(array, image[0].data());
  }
}

namespace {

// Blocks of a fixed length, which g++ vectorises at -O2 (a loop that needs a
// remainder it leaves scalar, several times slower), then the remainder. The
// pointers are parameters so that __restrict is taken into account.
void widen(const std::uint8_t* __restrict in, std::int32_t* __restrict out, int count) {
  constexpr int kBlock = 16;
  int k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    for (int j = 0; j < kBlock; ++j) out[k + j] = in[k + j];
  }
  for (; k < count; ++k) out[k] = in[k];
}

}  // namespace

void widenPixels(const PixelCopy& copy, Image& image) {
  if (!copy.wide) widen(copy.gray.data(), image[0].data(), kPixelCount);
}

py::array grayArray(py::handle object, const char* function) {
  const std::string caller = function;
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(caller + ": expected a numpy.ndarray of dtype uint8 (any shape), got " +
                         typeName(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  if (!py::isinstance<py::array_t<std::uint8_t>>(array)) {
    throw py::type_error(caller + ": expected a gray image of dtype uint8 (any shape), got an " +
                         "array of dtype " + dtypeText(array));
  }
  return array;
}

}  // namespace histseg::python
