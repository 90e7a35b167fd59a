// Geometry and presentation constants of the HTML report. They shape only what the
// report shows; no figure of the analysis depends on them.
#pragma once

namespace histseg::report {

// Images: every pixel becomes a square of this many screen pixels (nearest
// neighbour), so a 170 x 170 image shows at 510 x 510.
inline constexpr int kImageScale = 3;

// The picture of the objects: at most this many pixels on its long side (a larger
// image is scaled down to it), shown enlarged like the images above, by a whole
// factor of at most kImageScale that keeps its long side within the bound.
inline constexpr int kObjectsPictureMaxSide = 1024;

// Histogram plot, in SVG user units (one unit is one CSS pixel at 100 % zoom).
inline constexpr int kPlotWidth = 1100;
inline constexpr int kPlotMarginLeft = 90;  // room for the count labels and axis title
inline constexpr int kPlotMarginRight = 30;
inline constexpr int kPlotMarginTop = 20;
inline constexpr int kMarkLaneHeight = 18;    // one lane of marks per stage, above the plot
inline constexpr int kLaneGap = 8;            // between the last lane and the counts
inline constexpr int kPlotAreaHeight = 380;   // the counts themselves
inline constexpr int kClassStripGap = 6;      // between the x axis and the class strip
inline constexpr int kClassStripHeight = 20;  // coloured band of the classes under the axis
inline constexpr int kAxisLabelSpace = 48;    // tick labels and the x axis title
inline constexpr int kLegendRowHeight = 22;
inline constexpr int kLegendColumns = 4;
inline constexpr int kLegendSwatch = 18;  // width of a legend symbol
inline constexpr int kPlotMarginBottom = 10;

inline constexpr int kTargetCountTicks = 6;  // at most this many steps on the count axis
inline constexpr int kLevelTickStep = 32;    // gray levels between labelled x ticks
inline constexpr int kTickLength = 5;
inline constexpr int kMarkSize = 5;  // half size of a mark symbol
inline constexpr int kFontSize = 12;
inline constexpr double kApproxCharWidth = 7.0;  // of a digit of that font, for fitting labels
inline constexpr int kLabelGap = 8;              // between an axis and its labels

}  // namespace histseg::report
