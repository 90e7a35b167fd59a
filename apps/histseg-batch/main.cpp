// histseg-batch: analyses many images of any common format and size as histseg
// analyses its text image, each into a folder of one output directory.
#include <cstdio>
#include <iostream>
#include <string>

#include "batch/batch.hpp"
#include "imageio/gray_image.hpp"
#include "batch/gallery.hpp"
#include "batch/merge.hpp"
#include "batch/pool_command.hpp"
#include "batch/options.hpp"

namespace {

int merge(int argc, char** argv) {
  histseg::batch::MergeOptions options;
  std::string out, err;
  if (const auto status = histseg::batch::parseMergeOptions(argc, argv, options, out, err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  return histseg::batch::runMerge(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "merge") return merge(argc, argv);
  // "gallery DIR": the page of an existing output directory, not a run.
  if (argc > 1 && std::string(argv[1]) == "gallery") {
    if (!histseg::imageio::startVips(argv[0])) {
      std::fprintf(stderr, "histseg-batch: libvips could not start\n");
      return 1;
    }
    const int status = histseg::batch::runGalleryCommand(argc - 1, argv + 1);
    vips_shutdown();
    return status;
  }
  const bool pool = argc > 1 && std::string(argv[1]) == "pool";
  histseg::batch::Options options;
  options.pool = pool;
  std::string out, err;
  // `pool` reads the batch's own options, the word itself left out.
  if (pool) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (const auto status = histseg::batch::parseOptions(argc, argv, options, out, err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  if (!histseg::imageio::startVips(argv[0])) {
    std::fprintf(stderr, "histseg-batch: libvips could not start\n");
    return 1;
  }
  const int status = pool ? histseg::batch::runPool(options, std::cin)
                          : histseg::batch::runBatch(options, std::cin);
  vips_shutdown();
  return status;
}
