// The histogram plot of the report, as inline SVG.
#pragma once

#include <string>
#include <vector>

#include "histseg/result.hpp"
#include "report/classes.hpp"
#include "report/plot_scale.hpp"

namespace histseg::report {

// Where everything of the plot goes. Gray level g occupies [x(g), x(g + 1)) with
// its centre at x(g + 0.5); a count c stands at height y(c).
struct PlotGeometry {
  double width = 0.0;
  double height = 0.0;
  double laneTop = 0.0;     // first of the mark lanes, one per stage
  double areaTop = 0.0;     // the counts: from y(axis.top) ...
  double areaBottom = 0.0;  // ... down to y(0)
  double left = 0.0;
  double right = 0.0;
  double stripTop = 0.0;  // the class strip under the x axis
  double legendTop = 0.0;
  CountAxis axis{1, 1};
  LinearScale x{0, 1, 0, 1};
  LinearScale y{0, 1, 0, 1};
};

// The stage lanes, top to bottom.
inline constexpr int kMarkLanes = 4;

// The layout for a plot whose highest count (raw or smoothed) is `maxCount`.
PlotGeometry plotGeometry(long maxCount);

// The whole <svg> element: raw and smoothed histogram, the quasi-constant intervals
// shaded, the marks of every stage in their lanes, the bell of every widened
// interval, the class limits with the class strip, axes, a legend, and a hover
// title on every gray level. With `refined`, also those limits (each the last gray
// of a class) beside the analysis's; without, not a byte depends on them.
std::string histogramSvg(const Result& result, const ClassTable& classes,
                         const std::vector<int>* refined = nullptr);

}  // namespace histseg::report
