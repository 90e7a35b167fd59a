// From provisional labels to the objects: what is kept, the final ids and every
// measurement.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "objects/objects.hpp"

namespace histseg::objects::detail {

// `labels` (CV_32S over out.labels) holds provisional labels below `labelCount`, not
// all of them used; `index` (CV_8U) the class index of every pixel (k for
// out.levels[k - 1]); `small` flags the labels known to be below options.minArea
// already (shorter than labelCount: the labels past it are not). Drops the objects
// smaller than options.minArea and, with options.dropBorder, those touching the
// border; renumbers the rest 1..N in raster order of their first pixel, in place;
// and fills out.objects and out.classes.
void measureObjects(cv::Mat& labels, std::int32_t labelCount, const std::vector<std::uint8_t>& small,
                    const cv::Mat& index, const GrayView* gray, const Options& options, Objects& out);

// Memory for the contours of one object after another.
class ContourStorage {
 public:
  ContourStorage();
  ~ContourStorage();
  ContourStorage(const ContourStorage&) = delete;
  ContourStorage& operator=(const ContourStorage&) = delete;
  void* get() { return storage_; }

 private:
  void* storage_;
};

// The length of the closed contours of one object's mask (CV_8U, 0 outside, with a
// frame of 0 around the object; the mask is overwritten): outer and hole borders
// alike, each step between neighbouring boundary pixels counting 1 (along a row or
// column) or sqrt(2) (diagonal).
double contourLength(cv::Mat& mask, ContourStorage& storage);

// The per-class counts and median areas of out.objects, one per out.levels.
void countClasses(Objects& out);

}  // namespace histseg::objects::detail
