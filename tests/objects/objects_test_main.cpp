// The objects tests' main. In a ThreadSanitizer build OpenCV runs every function in
// the calling thread: its worker threads (TBB's) are not instrumented, so the
// sanitizer cannot see them hand their work back and reports OpenCV's own hand-offs.
// The library's calls from threads of the tests' own are checked all the same.
#include <gtest/gtest.h>

#ifdef HISTSEG_OPENCV_SERIAL
#include <opencv2/core.hpp>
#endif

int main(int argc, char** argv) {
#ifdef HISTSEG_OPENCV_SERIAL
  cv::setNumThreads(0);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
