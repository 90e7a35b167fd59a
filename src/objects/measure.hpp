// From provisional labels to the objects: what is kept, the final ids and every
// measurement.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "objects/objects.hpp"

namespace histseg::objects::detail {

// What the measuring pass reads besides the labels.
struct MeasureInput {
  // The labels known to be below out.minArea already (shorter than the label count:
  // the labels past it are not).
  const std::vector<std::uint8_t>& small;
  // The class index of every label (k for classLevels[k - 1]); -1 where the class is
  // the one covering most of the object (join).
  const std::vector<std::int16_t>& classOf;
  const cv::Mat& index;  // CV_8U: the class index of every pixel, 0 for none
  const std::vector<std::int32_t>& classLevels;
  const Gray8View* gray;       // or null
  const SampleView* samples;  // or null
};

// `labels` (CV_32S over out.labels) holds provisional labels below `labelCount`, not
// all of them used. Drops the objects smaller than out.minArea and, with
// options.dropBorder, those touching the border (counting both); renumbers the rest
// 1..N in raster order of their first pixel, in place; and fills out.objects and
// out.classes (for out.levels).
void measureObjects(cv::Mat& labels, std::int32_t labelCount, const MeasureInput& in,
                    const Options& options, Objects& out);

// The perimeter of one object's mask (CV_8U, 0 outside, with a frame of 0 around the
// object; the mask is overwritten): its outer boundary only, traced through the
// centres of its boundary pixels, smoothed by a moving average of five points, plus
// pi for the half pixel between those centres and the pixels' edges (docs/objects.md).
double outerPerimeter(cv::Mat& mask);

// The per-class counts and median areas of out.objects, one per out.levels.
void countClasses(Objects& out);

}  // namespace histseg::objects::detail
