// The whole of histseg-report behind its command line, so that it can be driven
// in-process as well as from main().
#pragma once

#include <string>

namespace histseg::report {

// Runs histseg-report with the command line argv[0..argc-1]. Appends what the tool
// prints on standard output to `out` and on standard error to `err`, and returns
// the exit status (0 or 1).
int runReport(int argc, const char* const* argv, const std::string& defaultDataDir,
              std::string& out, std::string& err);

}  // namespace histseg::report
