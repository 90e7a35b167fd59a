// The command line of histseg-report.
#pragma once

#include <string>

namespace histseg::report {

struct Options {
  std::string dataDir;  // always ends with '/'
  std::string output;   // the report file
  bool help = false;
  bool version = false;
};

struct ParsedArguments {
  Options options;
  std::string error;  // empty when the arguments are valid
};

// Exit status of a command line that could not be used, as in every histseg tool,
// and the line that follows its message on standard error, the same in every tool.
inline constexpr int kUsageStatus = 2;
inline constexpr char kUsageHint[] = "Run with --help for more information.";

// Reads `histseg-report [DATA_DIR] [-o FILE]` (also --output FILE, --output=FILE,
// -oFILE, -h, --help, --version). DATA_DIR defaults to `defaultDataDir`, the output
// to report.html inside DATA_DIR; a separator is added to DATA_DIR when it has none.
// "--" ends the options. On a bad command line `error` says what is wrong.
ParsedArguments parseArguments(int argc, const char* const* argv,
                               const std::string& defaultDataDir);

// The text of --help, naming `defaultDataDir`.
std::string usage(const std::string& defaultDataDir);

// The text of --version: "histseg-report VERSION".
std::string versionText();

}  // namespace histseg::report
