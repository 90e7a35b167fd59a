// The plain run as a program of its own, built for the data directory of histseg and
// linked the default way, so that run_whole.sh can time the two processes side by
// side on the same files.
#include "histseg/types.hpp"
#include "main/pipeline.hpp"
#include "plain_pipeline.hpp"

int main() {
  static histseg::RunArrays arrays;
  return histseg::plain::runPipeline(HISTSEG_DATA_DIR, arrays);
}
