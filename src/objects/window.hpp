// The objects of one window of a larger class map, with what the whole map decided
// given rather than decided again on the window: the classes chosen, the speck
// classes. The tiled run (objects/tiled.hpp) puts its windows through this.
#pragma once

#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "objects/class_map.hpp"
#include "objects/objects.hpp"

namespace histseg::objects::detail {

struct Forced {
  Choice choice;                           // as chooseLevels gives it for the whole map
  std::vector<std::int32_t> speckLevels;   // of choice.levels, the speck classes
  // Objects below the minimum area are kept, measured and labelled; the caller drops
  // them (and counts them where it owns them).
  bool keepSmall = false;
  // The pixels, in window coordinates [x0, x1) x [y0, y1), whose regions dropped as
  // specks are counted: a region counts where its first pixel lies.
  std::int64_t ownX0 = 0;
  std::int64_t ownY0 = 0;
  std::int64_t ownX1 = std::numeric_limits<std::int64_t>::max();
  std::int64_t ownY1 = std::numeric_limits<std::int64_t>::max();
};

// Whether the first pixel of `label` (the leftmost of the top row of `box`) is in
// the forced window's own pixels.
bool owns(const Forced& forced, const cv::Mat& labels, const cv::Rect& box, std::size_t label);

// findObjects with the choice and the speck classes of `forced`; options.minArea
// must be set (the whole map's). Throws as findObjects does.
Objects findForced(const ClassMapView& classMap, const Options& options, const Gray8View* gray,
                   const SampleView* samples, const Forced& forced);

}  // namespace histseg::objects::detail
