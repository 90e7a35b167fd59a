// Separating touching objects: a watershed on the distance transform of one region,
// from seeds at the distance maxima.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace histseg::objects::detail {

// Buffers reused from one region to the next, grown to the largest region's box.
struct SplitScratch {
  std::vector<unsigned char> mask, dist, keys, seeds, image;
  std::vector<std::int32_t> order, start, parent, peak;
};

// The seed height used when none is given: kSplitHeightFraction of the equivalent
// radius of the region of median area (the lower middle one of an even count),
// rounded to a quarter pixel, at least 1.
double defaultSplitHeight(std::vector<std::int64_t> areas);

// Splits the region `label` of `labels` (CV_32S, the whole image; `box` its bounding
// box) where its distance transform has more than one seed: maxima standing at least
// `height` pixels above the saddle to a higher maximum (the region's highest always
// one), and with `minDistance` > 0 more than that many pixels (Chebyshev) from every
// stronger seed. The first piece keeps `label`, the others take labels from
// `nextLabel` on (which is advanced). Returns the number of pieces (1 when the
// region stays whole).
int splitRegion(cv::Mat& labels, std::int32_t label, const cv::Rect& box, double height,
                std::int32_t minDistance, std::int32_t& nextLabel, SplitScratch& scratch);

// A header of rows x cols elements of `type` over `buffer`, grown as needed.
cv::Mat scratchMat(std::vector<unsigned char>& buffer, int rows, int cols, int type);

// The mask of label `label` in `box` of `labels` (CV_32S), with a frame of one pixel
// of 0 around it: 255 on the label's pixels, 0 elsewhere, in a header over `buffer`.
// Written here rather than by cv::compare, whose call costs more than the comparison
// on most boxes.
cv::Mat framedMask(const cv::Mat& labels, const cv::Rect& box, std::int32_t label,
                   std::vector<unsigned char>& buffer);

}  // namespace histseg::objects::detail
