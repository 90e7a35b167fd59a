// histseg-batch: analyses many images of any common format and size as histseg
// analyses its text image, each into a folder of one output directory.
#include <cstdio>
#include <iostream>
#include <string>

#include "batch/batch.hpp"
#include "batch/command_line.hpp"
#include "batch/gallery.hpp"
#include "batch/merge.hpp"
#include "batch/pool_command.hpp"
#include "imageio/library.hpp"

int main(int argc, char** argv) {
  using histseg::batch::CommandLine;
  CommandLine line;
  std::string out, err;
  if (const auto status = histseg::batch::parseCommandLine(argc, argv, line, out, err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  // The merge reads and writes summaries only.
  if (line.command == CommandLine::Command::Merge) return histseg::batch::runMerge(line.merge);
  if (!histseg::imageio::startVips(argv[0])) {
    std::fprintf(stderr, "histseg-batch: libvips could not start\n");
    return 1;
  }
  int status = 0;
  switch (line.command) {
    case CommandLine::Command::Gallery:
      status = histseg::batch::writeGallery(line.gallery) ? 0 : 1;
      break;
    case CommandLine::Command::Pool:
      status = histseg::batch::runPool(line.options, std::cin);
      break;
    default:
      status = histseg::batch::runBatch(line.options, std::cin);
  }
  histseg::imageio::stopVips();
  return status;
}
