// The batch tests start libvips once, as the tool does.
#include <gtest/gtest.h>

#include "batch/gray_image.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!histseg::batch::startVips(argv[0])) return 1;
  return RUN_ALL_TESTS();
}
