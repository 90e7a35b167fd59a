// Reading numpy arrays into the library's fixed-size image, with errors that say
// what was expected. Everything here but widenPixels runs with the GIL held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg::python {

namespace py = pybind11;

// The pixels of an image argument as the array stores them: uint8 values row by
// row in `gray`, or (`wide`) int32 values already in the image.
struct PixelCopy {
  bool wide = false;
  std::array<std::uint8_t, kPixelCount> gray;
};

// Copies a 170 x 170 array of dtype uint8 or int32 (native byte order): uint8 values
// into `copy.gray` (28 900 bytes, so holding the GIL for it is short), int32 values
// into `image`. The elements are read through the array's strides (any layout: C or
// Fortran order, slices, transposes, broadcast views): no contiguous copy of the
// array is made first.
// Anything else raises TypeError (not an array, another dtype) or ValueError
// (another number of dimensions or another shape); `function` names the caller.
void copyPixels(py::handle object, PixelCopy& copy, Image& image, const char* function);

// Completes the image from a uint8 copy (nothing to do for int32). Needs no GIL.
void widenPixels(const PixelCopy& copy, Image& image);

// A uint8 array of any shape, or TypeError naming `function`.
py::array grayArray(py::handle object, const char* function);

// "list", "numpy.ndarray", ...: the type of `object` as a message shows it.
std::string typeName(py::handle object);

}  // namespace histseg::python
