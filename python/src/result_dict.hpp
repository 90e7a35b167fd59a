// Result.to_dict(): a Result as plain Python types, the content of result.json.
#pragma once

#include <pybind11/pybind11.h>

#include "histseg/result.hpp"

namespace histseg::python {

// What json.load gives for the result.json histseg-batch writes of this result:
// through the batch tool's own JSON conversion when it is built, else resultDictDirect.
pybind11::object resultDict(const Result& result);

// The same document built here key by key, for builds without the batch tool (and to
// check the two against each other where both exist).
pybind11::object resultDictDirect(const Result& result);

// True when resultDict goes through the batch tool's conversion.
constexpr bool kDictFromBatchJson =
#ifdef HISTSEG_PYTHON_JSON
    true;
#else
    false;
#endif

}  // namespace histseg::python
