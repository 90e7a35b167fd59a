// histseg.Result: what one analysis found, as Python sees it. The object owns the
// library's Result; its arrays are read-only numpy views of that Result's arrays, its
// records plain named tuples made on each access.
#pragma once

#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "histseg/result.hpp"

namespace histseg::python {

namespace py = pybind11;

// Adds the class Result and the record types (ScanWindow, FlatRun, ScreenedInterval,
// Fit, LimitTest, Widening, LevelClass, ReadSummary) to `m`.
void bindResult(py::module_& m);

// The Python object of a finished analysis.
py::object wrapResult(std::unique_ptr<Result> result);

// The library's Result inside a histseg.Result, or TypeError naming `function`.
const Result& resultOf(py::handle object, const char* function);

// ReadSummary(stored, surplus, out_of_range, malformed, bounded).
py::object readSummary(const ReadSummary& summary);

// Text of the library (messages naming files) as str: UTF-8, with any other byte as
// a surrogate escape, so os.fsencode gives the bytes back.
py::str bytesText(const std::string& text);

// A read-only int32 view of a 170 x 170 image owned by `owner`.
py::array imageView(const Image& image, py::handle owner);

}  // namespace histseg::python
