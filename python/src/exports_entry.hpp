// The objects of histseg.objects written in other programs' formats, for the package
// (built with the exports library).
#pragma once

#include <pybind11/pybind11.h>

namespace histseg::python {

// Adds _geojson and _export to the extension.
void bindExports(pybind11::module_& m);

}  // namespace histseg::python
