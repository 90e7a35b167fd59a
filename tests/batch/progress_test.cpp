// The progress line's text, worked by hand.
#include "batch/progress.hpp"

#include <gtest/gtest.h>

namespace histseg::batch {
namespace {

TEST(Progress, LineText) {
  struct Case {
    std::size_t done, skipped, total;
    double seconds;
    std::size_t columns;
    const char* text;
  };
  const Case cases[] = {
      // 37 in 3 s: 12.33/s; 963 left take 78.1 s, shown rounded up as 1:19.
      {37, 0, 1000, 3.0, 0, "  37/1000 images  12.3/s  1:19 left"},
      {1000, 0, 1000, 2.0, 0, "  1000/1000 images  500.0/s  0:00 left"},
      // Nothing done yet, or no time passed: no rate to show.
      {0, 0, 10, 5.0, 0, "  0/10 images"},
      {3, 0, 10, 0.0, 0, "  3/10 images"},
      // An hour and more is still minutes: 1 of 7201 in 1 s leaves 7200 s = 120:00.
      {1, 0, 7201, 1.0, 0, "  1/7201 images  1.0/s  120:00 left"},
      // A resumed run: 300 found up to date, 20 analysed in 4 s (5/s); the 680 left
      // take 136 s at that rate, not the 680 / 80 s = 8.5 s that counting the skipped
      // ones would promise.
      {320, 300, 1000, 4.0, 0, "  320/1000 images  (300 up to date)  5.0/s  2:16 left"},
      // Only skipped so far: no rate yet.
      {50, 50, 100, 0.5, 0, "  50/100 images  (50 up to date)"},
      // A narrow terminal: one column short of its width, so the cursor never wraps.
      {37, 0, 1000, 3.0, 20, "  37/1000 images  1"},
      {37, 0, 1000, 3.0, 200, "  37/1000 images  12.3/s  1:19 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.done, c.skipped, c.total, c.seconds, c.columns), c.text)
        << c.done << " " << c.skipped << " " << c.columns;
  }
}

}  // namespace
}  // namespace histseg::batch
