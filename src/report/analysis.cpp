#include "report/analysis.hpp"

#include "histseg/console.hpp"
#include "histseg/histseg.hpp"

namespace histseg::report {

std::unique_ptr<Result> analyse(const char* dataDir) {
  auto result = std::make_unique<Result>();
  // The run keeps every error line in result->messages before the console sees it,
  // so a console that drops everything loses nothing the report needs.
  SilentConsole quiet;
  Analyser analyser;
  analyser.runFiles(dataDir, quiet, *result);
  return result;
}

}  // namespace histseg::report
