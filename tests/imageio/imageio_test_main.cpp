// The image file tests start libvips once, as the tools do.
#include <gtest/gtest.h>

#include "imageio/gray_image.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!histseg::imageio::startVips(argv[0])) return 1;
  return RUN_ALL_TESTS();
}
