// Separating touching objects: a watershed on the distance transform of one region,
// from seeds at the distance maxima.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace histseg::objects::detail {

// Buffers reused from one region to the next, grown to the largest region's box.
struct SplitScratch {
  std::vector<unsigned char> mask, dist, dilated, candidates, seeds, image;
};

// The min-distance used when none is given: half the equivalent radius of the
// region of median area (the lower middle one of an even count), rounded to
// nearest, at least 1.
std::int32_t defaultMinDistance(std::vector<std::int64_t> areas);

// Splits the region `label` of `labels` (CV_32S, the whole image; `box` its bounding
// box) where its distance transform has more than one seed: maxima that are the
// largest distance within `minDistance` pixels (Chebyshev) and more than
// `minDistance` pixels from every stronger seed. The first piece keeps `label`, the
// others take labels from `nextLabel` on (which is advanced). Returns the number of
// pieces (1 when the region stays whole).
int splitRegion(cv::Mat& labels, std::int32_t label, const cv::Rect& box, std::int32_t minDistance,
                std::int32_t& nextLabel, SplitScratch& scratch);

// A header of rows x cols elements of `type` over `buffer`, grown as needed.
cv::Mat scratchMat(std::vector<unsigned char>& buffer, int rows, int cols, int type);

// The mask of label `label` in `box` of `labels` (CV_32S), with a frame of one pixel
// of 0 around it: 255 on the label's pixels, 0 elsewhere, in a header over `buffer`.
// Written here rather than by cv::compare, whose call costs more than the comparison
// on most boxes.
cv::Mat framedMask(const cv::Mat& labels, const cv::Rect& box, std::int32_t label,
                   std::vector<unsigned char>& buffer);

}  // namespace histseg::objects::detail
