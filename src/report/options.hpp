// The command line of histseg-report.
#pragma once

#include <string>

namespace histseg::report {

struct Options {
  std::string dataDir;  // always ends with '/'
  std::string output;   // the report file
  bool help = false;
};

struct ParsedArguments {
  Options options;
  std::string error;  // empty when the arguments are valid
};

// Reads `histseg-report [DATA_DIR] [-o FILE]` (also --output FILE, --output=FILE,
// -oFILE, -h, --help). DATA_DIR defaults to `defaultDataDir`, the output to
// report.html inside DATA_DIR; a separator is added to DATA_DIR when it has none.
// "--" ends the options. On a bad command line `error` says what is wrong.
ParsedArguments parseArguments(int argc, const char* const* argv,
                               const std::string& defaultDataDir);

// The text of --help, naming `defaultDataDir`.
std::string usage(const std::string& defaultDataDir);

}  // namespace histseg::report
