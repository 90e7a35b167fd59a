// The progress line's text, worked by hand.
#include "batch/progress.hpp"

#include <gtest/gtest.h>

namespace histseg::batch {
namespace {

TEST(Progress, LineText) {
  // 37 in 3 s: 12.33/s; 963 left take 78.1 s, shown rounded up as 1:19.
  EXPECT_EQ(progressText(37, 1000, 3.0), "  37/1000 images  12.3/s  1:19 left");
  EXPECT_EQ(progressText(1000, 1000, 2.0), "  1000/1000 images  500.0/s  0:00 left");
  // Nothing done yet, or no time passed: no rate to show.
  EXPECT_EQ(progressText(0, 10, 5.0), "  0/10 images");
  EXPECT_EQ(progressText(3, 10, 0.0), "  3/10 images");
  // An hour and more is still minutes: 1 of 7201 in 1 s leaves 7200 s = 120:00.
  EXPECT_EQ(progressText(1, 7201, 1.0), "  1/7201 images  1.0/s  120:00 left");
}

}  // namespace
}  // namespace histseg::batch
