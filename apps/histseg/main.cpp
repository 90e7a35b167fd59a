// histseg: segments the gray-level image of the data directory by its histogram.
// Command-line arguments are ignored; the data directory is fixed at build time.
#include <memory>

#include "data_dir.hpp"
#include "histseg/histseg.hpp"
#include "main/stdio_console.hpp"

int main() {
  // Static: standard output keeps using the console's buffer until the process ends.
  static histseg::StdioConsole console;
  histseg::Analyser analyser;
  auto result = std::make_unique<histseg::Result>();
  return analyser.runFiles(histsegDataDir(), console, *result);
}
