// Result.to_dict() and Result.from_dict(): a result as plain Python types, the
// content of result.json, and back.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "analysis.hpp"

namespace histseg::python {

// What json.load gives for the result.json histseg-batch writes of this result:
// through the batch tool's own JSON conversion when it is built, else resultDictDirect.
pybind11::object resultDict(const Analysis& analysis);

// The same document built here key by key, for builds without the batch tool (and to
// check the two against each other where both exist).
pybind11::object resultDictDirect(const Analysis& analysis);

// The Analysis of such a document (extra keys are ignored; "input" and "source" of
// result.json are such keys). With `image` (None for none, else what analyse takes),
// its image and the levelled image worked out from it; the image's histogram must be
// the document's. TypeError or ValueError naming the key and `function` for anything
// else.
std::unique_ptr<Analysis> analysisFromDict(pybind11::handle d, pybind11::handle image,
                                           const char* function);

// True when resultDict goes through the batch tool's conversion.
constexpr bool kDictFromBatchJson =
#ifdef HISTSEG_PYTHON_JSON
    true;
#else
    false;
#endif

}  // namespace histseg::python
