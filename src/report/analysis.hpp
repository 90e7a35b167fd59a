// One run of the analysis for the report: the library's file run, exactly as histseg
// runs it, with the trace dropped and the pauses skipped. Everything the report shows
// is taken from the Result the run fills; nothing is read back from the trace.
#pragma once

#include <memory>

#include "histseg/result.hpp"

namespace histseg::report {

// Runs the whole analysis on `dataDir` (ending with a separator) and returns what it
// found. The run writes its four output files into `dataDir` exactly as histseg does;
// its error lines (the reader's warnings, a failed output) are in `messages`, and
// `completed` tells whether every stage ran.
std::unique_ptr<Result> analyse(const char* dataDir);

}  // namespace histseg::report
