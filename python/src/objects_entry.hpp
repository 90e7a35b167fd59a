// The objects of a class map, for the package (built with the objects library).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace histseg::python {

// Adds _objects to the extension.
void bindObjects(pybind11::module_& m);

}  // namespace histseg::python
