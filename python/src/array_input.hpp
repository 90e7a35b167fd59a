// Reading numpy arrays into the library's fixed-size image, with errors that say
// what was expected. Every function here runs with the GIL held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "histseg/types.hpp"

namespace histseg::python {

namespace py = pybind11;

// Copies a 170 x 170 array of dtype uint8 or int32 (native byte order) into `image`,
// reading the elements through the array's strides (any layout: C or Fortran order,
// slices, transposes, broadcast views), so no intermediate copy is made. Anything
// else raises TypeError (not an array, another dtype) or ValueError (another number
// of dimensions or another shape); `function` names the caller in the message.
void copyImage(py::handle object, Image& image, const char* function);

// A uint8 array of any shape, or TypeError naming `function`.
py::array grayArray(py::handle object, const char* function);

// "list", "numpy.ndarray", ...: the type of `object` as a message shows it.
std::string typeName(py::handle object);

}  // namespace histseg::python
