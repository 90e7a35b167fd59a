// histseg: segments the gray-level image of the data directory by its histogram.
// The data directory is the build's own (data_dir.hpp). --help and --version print
// and exit without touching a file; any other argument is ignored, as it always was.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "data_dir.hpp"
#include "histseg/histseg.hpp"
#include "main/stdio_console.hpp"

namespace {

enum class Request { kRun, kHelp, kVersion };

// --help wins over --version; anything else leaves the run as it is.
Request requested(int argc, char** argv) {
  Request request = Request::kRun;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Request::kHelp;
    if (std::strcmp(argv[i], "--version") == 0) request = Request::kVersion;
  }
  return request;
}

// The data directory of this build, ending with a separator.
std::string dataDir() {
  std::string dir = histsegDataDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string helpText() {
  return "Usage: histseg\n"
         "\n"
         "Segments the 170 x 170 gray image of DATA_DIR/blood_cells.txt by its histogram,\n"
         "printing every stage, and writes out.csv, out1.csv, out2.csv and\n"
         "blood_cells1.txt in DATA_DIR. Any other argument is ignored.\n"
         "\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "DATA_DIR is fixed when histseg is built; an installed histseg takes\n"
         "$HISTSEG_DATA_DIR, else the working directory.\n"
         "DATA_DIR of this histseg: " +
         dataDir() + "\n";
}

// Prints the text; exit status 1 when standard output cannot take it.
int print(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  switch (requested(argc, argv)) {
    case Request::kHelp: return print(helpText());
    case Request::kVersion: return print(std::string("histseg ") + histseg::version() + "\n");
    case Request::kRun: break;
  }
  // Static: standard output keeps using the console's buffer until the process ends.
  static histseg::StdioConsole console;
  histseg::Analyser analyser;
  auto result = std::make_unique<histseg::Result>();
  return analyser.runFiles(dataDir().c_str(), console, *result);
}
