// histseg-report: runs the analysis of histseg on the data directory and writes an
// HTML report of it with the histogram plot and both images. Its default data
// directory is histseg's, of the same build (apps/histseg/data_dir.hpp).
#include <cstdio>
#include <string>

#include "data_dir.hpp"
#include "report/run.hpp"

int main(int argc, char** argv) {
  std::string out;
  std::string err;
  const int status = histseg::report::runReport(argc, argv, histsegDataDir(), out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  if (std::fflush(stdout) != 0) return 1;
  return status;
}
