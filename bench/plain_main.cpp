// The plain run as a program of its own, built for the data directory of histseg and
// linked the default way, so that run_whole.sh can time the two processes side by
// side on the same files. Its console is the one of histseg: the trace on standard
// output, the pauses from standard input, the error lines on standard error.
#include "histseg/types.hpp"
#include "main/pipeline.hpp"
#include "main/stdio_console.hpp"
#include "plain_pipeline.hpp"

int main() {
  // Static: the two images stay off the stack, and standard output keeps using the
  // console's buffer until the process ends.
  static histseg::StdioConsole console;
  static histseg::RunArrays arrays;
  return histseg::plain::runPipeline(console, HISTSEG_DATA_DIR, arrays);
}
