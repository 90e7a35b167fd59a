// histseg: segments the gray-level image of the data directory by its histogram.
// Command-line arguments are ignored; the data directory is fixed at build time.
#include "main/pipeline.hpp"

int main() { return histseg::runPipeline(HISTSEG_DATA_DIR); }
