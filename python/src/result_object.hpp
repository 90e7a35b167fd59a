// histseg.Result: what one analysis found, as Python sees it. The object owns an
// Analysis; its arrays are read-only numpy views of the Analysis' arrays, its records
// named tuples of the types of histseg._records, made on each access.
#pragma once

#include <memory>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "analysis.hpp"
#include "histseg/result.hpp"

namespace histseg::python {

namespace py = pybind11;

// Adds the class Result to `m`; the record types come from `records` (the module
// histseg._records).
void bindResult(py::module_& m, const py::module_& records);

// The Python object of a finished analysis.
py::object wrapResult(std::unique_ptr<Analysis> analysis);

// The Result of a state Result.__reduce__ made; ValueError for any other bytes.
py::object resultFromState(py::handle state);

// The Analysis inside a histseg.Result, or TypeError naming `function`.
const Analysis& analysisOf(py::handle object, const char* function);

// The ReadSummary record of `summary`.
py::object readSummary(const ReadSummary& summary);

// A record type of histseg._records by name (TextImage, LoadedImage, ...).
py::handle recordType(const char* name);

// Text of the library (messages naming files) as str: UTF-8, with any other byte as
// a surrogate escape, so os.fsencode gives the bytes back.
py::str bytesText(const std::string& text);

}  // namespace histseg::python
