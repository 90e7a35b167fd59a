// The analysis of a gray image of any size and of given counts, for the package.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace histseg::python {

// Adds _analyse_image and _analyse_histogram to the extension.
void bindImageEntries(pybind11::module_& m);

}  // namespace histseg::python
