// histseg-batch: analyses many images of any common format and size as histseg
// analyses its text image, each into a folder of one output directory.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "batch/batch.hpp"
#include "batch/gallery.hpp"
#include "batch/gray_image.hpp"
#include "batch/options.hpp"

int main(int argc, char** argv) {
  // "gallery DIR": the page of an existing output directory, not a run.
  if (argc >= 2 && std::strcmp(argv[1], "gallery") == 0) {
    if (!histseg::batch::startVips(argv[0])) {
      std::fprintf(stderr, "histseg-batch: libvips could not start\n");
      return 1;
    }
    const int status = histseg::batch::runGalleryCommand(argc - 1, argv + 1);
    vips_shutdown();
    return status;
  }
  histseg::batch::Options options;
  std::string out, err;
  if (const auto status = histseg::batch::parseOptions(argc, argv, options, out, err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  if (!histseg::batch::startVips(argv[0])) {
    std::fprintf(stderr, "histseg-batch: libvips could not start\n");
    return 1;
  }
  const int status = histseg::batch::runBatch(options, std::cin);
  vips_shutdown();
  return status;
}
