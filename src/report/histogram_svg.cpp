/*
 * Draws the results of one analysis run as a single SVG element held in a string. The highest
 * count fixes the geometry first: the count axis, the two scales and the vertical position of each
 * band of the plot. The append functions then add one group or layer after another to the same
 * string, taking their coordinates from that geometry. SVG paints in document order, so the order
 * of these calls decides what covers what. Gray level g occupies the stretch from g to g + 1 on
 * the horizontal scale, which is why bars and strips use whole levels while lines and marks sit at
 * g + 0.5.
 */
#include "report/histogram_svg.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "report/html.hpp"
#include "report/layout.hpp"
#include "report/palette.hpp"

namespace histseg::report {
namespace {

// Colours of the plot's own elements, apart from the class colours.
constexpr std::string_view kRawFill = "#c9c9c9";
constexpr std::string_view kRawStroke = "#8a8a8a";
constexpr std::string_view kSmoothStroke = "#000000";
constexpr std::string_view kFlatFill = "#009e73";
// Low enough for the plot to stay readable; the opacity applies per rectangle, so overlapping
// intervals look darker.
constexpr double kFlatOpacity = 0.15;
constexpr std::string_view kBellStroke = "#d55e00";
constexpr std::string_view kLimitStroke = "#333333";
constexpr std::string_view kGridStroke = "#e3e3e3";
constexpr std::string_view kAxisStroke = "#000000";
constexpr double kSmoothWidth = 1.8;
constexpr double kBellWidth = 2.2;
constexpr double kRawStrokeWidth = 0.6;
constexpr double kMarkStrokeWidth = 1.5;
constexpr double kStripStrokeWidth = 0.5;
constexpr double kAxisTitleOffset = 1.5;  // of the font size, from the left edge
// Dash and gap lengths in user units: 5 drawn, 3 left out. The dashes set these limits apart from
// the solid refined ones.
constexpr std::string_view kLimitDash = "5 3";
constexpr std::string_view kRefinedStroke = "#2ca02c";  // green, solid: the refined limits

// One lane of marks per stage of the interval analysis, each with its own symbol so
// that the stages differ by shape as well as by colour.
enum class Symbol { Diamond, Circle, Square, Triangle };
// How one stage is shown in its lane. The texts go into the SVG without escaping, so they must not
// contain markup characters.
struct Lane {
  const char* id;
  const char* label;
  const char* stage;  // for the hover titles: "after <stage>"
  Symbol symbol;
  std::string_view colour;
};
// The order is shared with the array of marks in appendMarkLanes, which pairs the two by index,
// and appendLegend picks entries 0 and 1 as its samples. Reordering here means changing both.
constexpr std::array<Lane, kMarkLanes> kLanes{{
    {"marks-flat", "flat", "the quasi-constant detection", Symbol::Diamond, "#555555"},
    {"marks-screen", "screening", "the screening by means", Symbol::Circle, "#0072b2"},
    {"marks-fit", "fit", "the width fit", Symbol::Square, "#e69f00"},
    {"marks-widen", "widening", "the widening", Symbol::Triangle, "#cc79a7"},
}};

// Must equal the number of place calls in appendLegend: plotGeometry reserves the legend rows from
// it, before any item is drawn. Too small a number could let the last row run past the bottom of
// the picture.
constexpr int kLegendItems = 7;

// The level must not be negative, since the cast would wrap it to a huge index.
std::size_t at(int level) { return static_cast<std::size_t>(level); }

// Returns the path data of a symbol centred on (cx, cy) that reaches kMarkSize from the centre to
// each side, so the whole symbol is twice that wide and high. Y grows downward in SVG, so cy - s
// is the upper edge.
std::string symbolPath(Symbol symbol, double cx, double cy) {
  const double s = kMarkSize;
  switch (symbol) {
    case Symbol::Diamond:
      return "M" + coord(cx) + " " + coord(cy - s) + "L" + coord(cx + s) + " " + coord(cy) + "L" +
             coord(cx) + " " + coord(cy + s) + "L" + coord(cx - s) + " " + coord(cy) + "Z";
    // A single arc cannot close on its own starting point, because SVG leaves out an arc whose two
    // ends coincide; hence one half runs left to right and the other back.
    case Symbol::Circle:
      // Two half arcs: a circle as a path, so every symbol is one element type.
      return "M" + coord(cx - s) + " " + coord(cy) + "A" + coord(s) + " " + coord(s) + " 0 1 0 " +
             coord(cx + s) + " " + coord(cy) + "A" + coord(s) + " " + coord(s) + " 0 1 0 " +
             coord(cx - s) + " " + coord(cy) + "Z";
    case Symbol::Square:
      return "M" + coord(cx - s) + " " + coord(cy - s) + "H" + coord(cx + s) + "V" + coord(cy + s) +
             "H" + coord(cx - s) + "Z";
    // The tip points up and the base lies at cy + s.
    case Symbol::Triangle:
      return "M" + coord(cx) + " " + coord(cy - s) + "L" + coord(cx + s) + " " + coord(cy + s) +
             "L" + coord(cx - s) + " " + coord(cy + s) + "Z";
  }
  // Reached just for a value outside the enumerators; the path data is then empty and draws
  // nothing.
  return {};
}

// The outline always has the lane's colour; the fill tells the kind of mark, the lane's colour for
// a Gauss mark and white for a quasi-constant one. The white is opaque, so the lane's guide line
// does not show through a hollow symbol.
std::string symbolElement(const Lane& lane, double cx, double cy, bool gauss) {
  return "<path d=\"" + symbolPath(lane.symbol, cx, cy) + "\" fill=\"" +
         std::string(gauss ? lane.colour : "#ffffff") + "\" stroke=\"" + std::string(lane.colour) +
         "\" stroke-width=\"" + format("%.1f", kMarkStrokeWidth) + "\"/>";
}

// The larger maximum of the two histograms, so that bars and smoothed line both fit under the top
// of the count axis. It starts at 0, which is also the result for an empty histogram. The explicit
// long converts both arguments of std::max to one type.
long highestCount(const Result& a) {
  long top = 0;
  for (int g = 0; g < kLevels; ++g) {
    top = std::max<long>(top, a.raw[at(g)]);
    top = std::max<long>(top, a.smoothed[at(g)]);
  }
  return top;
}

// Shades the runs over the full height of the counts area. The rectangles are limited to the gray
// scale, while the titles report the run's own limits.
void appendFlatIntervals(std::string& svg, const Result& a, const PlotGeometry& p) {
  svg += "<g id=\"flat-intervals\" fill=\"" + std::string(kFlatFill) + "\" fill-opacity=\"" +
         format("%.2f", kFlatOpacity) + "\">";
  for (const FlatRun& run : a.flat.runs) {
    // Lower is clamped first because it is the lower bound of the second clamp, and std::clamp
    // needs bounds in order. A run 250–260 is drawn as 250–255; a run that lies wholly above the
    // scale shrinks to level 255.
    const int lower = std::clamp(run.lower, 0, kMaxLevel);
    const int upper = std::clamp(run.upper, lower, kMaxLevel);
    // The right edge is at upper + 1 since the last level belongs to the run: 10–12 covers three
    // levels, from x(10) to x(13).
    svg += "<rect class=\"flat-interval\" x=\"" + coord(p.x(lower)) + "\" y=\"" + coord(p.areaTop) +
           "\" width=\"" + coord(p.x(upper + 1) - p.x(lower)) + "\" height=\"" +
           coord(p.areaBottom - p.areaTop) + "\"><title>" +
           format("quasi-constant interval %d – %d (%d scan windows)", run.lower, run.upper,
                  run.windows) +
           "</title></rect>";
  }
  svg += "</g>";
}

// Draws a horizontal grid line and its number at every multiple of the step up to the top of the
// axis: a top of 300 with a step of 100 gives lines at 0, 100, 200 and 300.
void appendCountAxis(std::string& svg, const PlotGeometry& p) {
  svg += "<g id=\"count-axis\">";
  // The step must be positive, or the loop would not end.
  for (long c = 0; c <= p.axis.top; c += p.axis.step) {
    const double y = p.y(static_cast<double>(c));
    svg += "<line x1=\"" + coord(p.left) + "\" y1=\"" + coord(y) + "\" x2=\"" + coord(p.right) +
           "\" y2=\"" + coord(y) + "\" stroke=\"" + std::string(kGridStroke) + "\"/>";
    svg += "<text x=\"" + coord(p.left - kLabelGap) + "\" y=\"" + coord(y) +
           "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + format("%ld", c) + "</text>";
  }
  const double midY = (p.areaTop + p.areaBottom) / 2;
  const double titleX = kFontSize * kAxisTitleOffset;
  // The rotation is about the text's own anchor point, so the title turns to read upward without
  // leaving its place at the middle of the area.
  svg += "<text class=\"axis-title\" x=\"" + coord(titleX) + "\" y=\"" + coord(midY) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 " + coord(titleX) + " " + coord(midY) +
         ")\">pixel count</text>";
  svg += "</g>";
}

// Builds both curves as single paths, which keeps the document far smaller than one element per
// level. The smoothed line is appended second and so lies over the bars.
void appendHistograms(std::string& svg, const Result& a, const PlotGeometry& p) {
  // The raw counts as bars (a step outline filled down to 0) ...
  std::string raw = "M" + coord(p.x(0)) + " " + coord(p.y(0));
  // V moves to the height of the level and H runs across its full width, so neighbouring bars
  // share one vertical edge and the outline has no gaps.
  for (int g = 0; g < kLevels; ++g) {
    raw += "V" + coord(p.y(a.raw[at(g)])) + "H" + coord(p.x(g + 1));
  }
  raw += "V" + coord(p.y(0)) + "Z";
  svg += "<path id=\"raw-histogram\" d=\"" + raw + "\" fill=\"" + std::string(kRawFill) +
         "\" stroke=\"" + std::string(kRawStroke) + "\" stroke-width=\"" +
         format("%.1f", kRawStrokeWidth) + "\"/>";

  // ... and the smoothed counts as a line through the level centres.
  std::string smooth;
  // The first point needs M, since path data must begin with a move; the others continue with L.
  for (int g = 0; g < kLevels; ++g) {
    smooth += (g == 0 ? "M" : "L") + coord(p.x(g + 0.5)) + " " + coord(p.y(a.smoothed[at(g)]));
  }
  svg += "<path id=\"smoothed-histogram\" d=\"" + smooth + "\" fill=\"none\" stroke=\"" +
         std::string(kSmoothStroke) + "\" stroke-width=\"" + format("%.1f", kSmoothWidth) +
         "\" stroke-linejoin=\"round\"/>";
}

// Draws one curve per usable widening record, over the limits the widening ended with and not over
// the whole gray scale.
void appendBells(std::string& svg, const Result& a, const PlotGeometry& p) {
  svg += "<g id=\"bells\" fill=\"none\" stroke=\"" + std::string(kBellStroke) +
         "\" stroke-width=\"" + format("%.1f", kBellWidth) + "\">";
  int n = 0;
  for (const WideningRecord& w : a.widenings) {
    // Counted before the check, so a bell's number in the title is its position in the list even
    // when earlier records are skipped.
    ++n;
    // The width divides in the exponent, so it must be positive. The other tests keep the curve
    // inside the gray scale and guarantee at least one point, so the path data is never empty.
    if (w.width <= 0 || w.lowerAfter < 0 || w.upperAfter > kMaxLevel ||
        w.lowerAfter > w.upperAfter) {
      continue;
    }
    // The model of the widening stage, evaluated at the levels it tests.
    std::string d;
    // Both limits are included: a range of 40–60 gives 21 points, the first with M and the other
    // 20 with L.
    for (int g = w.lowerAfter; g <= w.upperAfter; ++g) {
      const double model = bellModel(w.peakCount, g, w.peakLevel, w.width);
      d += (g == w.lowerAfter ? "M" : "L") + coord(p.x(g + 0.5)) + " " + coord(p.y(model));
    }
    svg += "<path class=\"bell\" d=\"" + d + "\"><title>" +
           format("bell %d: %d · exp(−(x − %d)² / %d) over %d – %d", n, w.peakCount, w.peakLevel,
                  w.width, w.lowerAfter, w.upperAfter) +
           "</title></path>";
  }
  svg += "</g>";
}

// Marks where classes end by a dashed line through the centre of the closing level, which still
// belongs to the class that ends there. With n classes, the last of them closing at the top level,
// this gives n - 1 lines.
void appendClassLimits(std::string& svg, const ClassTable& classes, const PlotGeometry& p) {
  svg += "<g id=\"class-limits\" stroke=\"" + std::string(kLimitStroke) + "\" stroke-dasharray=\"" +
         std::string(kLimitDash) + "\">";
  for (const ClassRow& row : classes.rows) {
    if (row.lastGray >= kMaxLevel) continue;  // the end of the gray scale, not a limit
    const double x = p.x(row.lastGray + 0.5);
    svg += "<line class=\"class-limit\" x1=\"" + coord(x) + "\" y1=\"" + coord(p.areaTop) +
           "\" x2=\"" + coord(x) + "\" y2=\"" + coord(p.areaBottom) + "\"><title>" +
           format("class limit at gray %d: class %d (level %d) ends here", row.lastGray,
                  row.ordinal, row.level) +
           "</title></line>";
  }
  svg += "</g>";
}

// Same placement as the class limits, but solid and in another colour, so the two sets can be
// compared where they lie close together.
void appendRefinedLimits(std::string& svg, const std::vector<int>& refined,
                         const PlotGeometry& p) {
  svg += "<g id=\"refined-limits\" stroke=\"" + std::string(kRefinedStroke) + "\">";
  for (const int g : refined) {
    // Values off the gray scale are passed over, and so is the top level, which ends the scale and
    // separates nothing.
    if (g < 0 || g >= kMaxLevel) continue;
    const double x = p.x(g + 0.5);
    svg += "<line class=\"refined-limit\" x1=\"" + coord(x) + "\" y1=\"" + coord(p.areaTop) +
           "\" x2=\"" + coord(x) + "\" y2=\"" + coord(p.areaBottom) + "\"><title>" +
           format("refined class limit at gray %d", g) + "</title></line>";
  }
  svg += "</g>";
}

// Draws the two axis lines, the ticks and the gray numbers. The ticks hang from the bottom of the
// counts area, but the numbers stand below the class strip, which lies between them.
void appendLevelAxis(std::string& svg, const PlotGeometry& p) {
  svg += "<g id=\"level-axis\">";
  svg += "<line x1=\"" + coord(p.left) + "\" y1=\"" + coord(p.areaBottom) + "\" x2=\"" +
         coord(p.right) + "\" y2=\"" + coord(p.areaBottom) + "\" stroke=\"" +
         std::string(kAxisStroke) + "\"/>";
  svg += "<line x1=\"" + coord(p.left) + "\" y1=\"" + coord(p.areaTop) + "\" x2=\"" +
         coord(p.left) + "\" y2=\"" + coord(p.areaBottom) + "\" stroke=\"" +
         std::string(kAxisStroke) + "\"/>";
  // SVG places text by its baseline, so the font size is added to bring the top of the digits
  // below the gap.
  const double labelY = p.stripTop + kClassStripHeight + kLabelGap + kFontSize;
  for (int g = 0; g <= kMaxLevel; g += kLevelTickStep) {
    const double x = p.x(g + 0.5);
    svg += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(p.areaBottom) + "\" x2=\"" + coord(x) +
           "\" y2=\"" + coord(p.areaBottom + kTickLength) + "\" stroke=\"" +
           std::string(kAxisStroke) + "\"/>";
    svg += "<text x=\"" + coord(x) + "\" y=\"" + coord(labelY) + "\" text-anchor=\"middle\">" +
           format("%d", g) + "</text>";
  }
  // The top level is labelled separately because the regular steps from 0 need not land on it. It
  // gets no tick.
  const double last = p.x(kMaxLevel + 0.5);
  svg += "<text x=\"" + coord(last) + "\" y=\"" + coord(labelY) + "\" text-anchor=\"middle\">" +
         format("%d", kMaxLevel) + "</text>";
  svg += "<text class=\"axis-title\" x=\"" + coord((p.left + p.right) / 2) + "\" y=\"" +
         coord(labelY + kFontSize + kLabelGap) +
         "\" text-anchor=\"middle\">gray level (class levels in the coloured strip)</text>";
  svg += "</g>";
}

// Draws the classes as coloured boxes side by side. A class starts one level after the previous
// one ends, so 1–100 ends at x(101), exactly where the next box begins. Gray 0 is in no class and
// its place stays empty.
void appendClassStrip(std::string& svg, const ClassTable& classes, const PlotGeometry& p) {
  svg += "<g id=\"class-strip\">";
  for (const ClassRow& row : classes.rows) {
    const Rgb colour = classColour(row.level);
    const double x0 = p.x(row.firstGray);
    const double x1 = p.x(row.lastGray + 1);
    svg += "<rect x=\"" + coord(x0) + "\" y=\"" + coord(p.stripTop) + "\" width=\"" +
           coord(x1 - x0) + "\" height=\"" + coord(kClassStripHeight) + "\" fill=\"" +
           cssColour(colour) + "\" stroke=\"#ffffff\" stroke-width=\"" +
           format("%.1f", kStripStrokeWidth) + "\"><title>" +
           format("class %d: gray %d – %d, class level %d, %ld pixels", row.ordinal, row.firstGray,
                  row.lastGray, row.level, row.pixels) +
           "</title></rect>";
    const std::string label = format("%d", row.level);
    // The number is drawn when the box has room for its characters and one more as margin: "125"
    // needs four character widths. Narrower classes still name their level in the hover title.
    if (x1 - x0 >= kApproxCharWidth * static_cast<double>(label.size() + 1)) {
      // The text ignores the pointer so that hovering over the number still shows the title of the
      // box beneath it.
      svg += "<text x=\"" + coord((x0 + x1) / 2) + "\" y=\"" +
             coord(p.stripTop + kClassStripHeight / 2.0) +
             "\" text-anchor=\"middle\" dominant-baseline=\"central\" fill=\"" +
             cssColour(labelColourOn(colour)) + "\" pointer-events=\"none\">" + label + "</text>";
    }
  }
  svg += "</g>";
}

// Shows how the marks change from stage to stage: one lane per stage, with the same horizontal
// scale as the histogram below, so a mark stands straight above its gray level.
void appendMarkLanes(std::string& svg, const Result& a, const PlotGeometry& p) {
  // In the order of kLanes. The pointers avoid copying the mark arrays and are used just within
  // this call.
  const std::array<const Marks*, kMarkLanes> marks{&a.flatMarks, &a.screenMarks, &a.fitMarks,
                                                   &a.widenMarks};
  svg += "<g id=\"mark-lanes\">";
  for (std::size_t lane = 0; lane < kLanes.size(); ++lane) {
    const Lane& l = kLanes[lane];
    // The half puts the symbols in the middle of the lane: lane 2 is centred 2.5 lane heights
    // below the top.
    const double cy = p.laneTop + (static_cast<double>(lane) + 0.5) * kMarkLaneHeight;
    svg += "<g id=\"" + std::string(l.id) + "\">";
    svg += "<text x=\"" + coord(p.left - kLabelGap) + "\" y=\"" + coord(cy) +
           "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + l.label + "</text>";
    svg += "<line x1=\"" + coord(p.left) + "\" y1=\"" + coord(cy) + "\" x2=\"" + coord(p.right) +
           "\" y2=\"" + coord(cy) + "\" stroke=\"" + std::string(kGridStroke) + "\"/>";
    for (int g = 0; g < kLevels; ++g) {
      const std::int32_t cell = (*marks[lane])[at(g)];
      if (cell <= kNoMark) continue;
      // The comparison takes in any value from kGaussMark upward, and the title prints the cell's
      // actual value.
      const bool gauss = cell >= kGaussMark;
      svg += "<g class=\"mark\">" + symbolElement(l, p.x(g + 0.5), cy, gauss) + "<title>" +
             format("after %s: %s (%d) at gray %d", l.stage,
                    gauss ? "Gauss mark" : "quasi-constant mark", cell, g) +
             "</title></g>";
    }
    svg += "</g>";
  }
  svg += "</g>";
}

// Lays one invisible rectangle over each level, so even a level with count 0, which has no visible
// bar to point at, shows its two counts.
void appendHover(std::string& svg, const Result& a, const PlotGeometry& p) {
  // On top of everything in the counts area, so that a hover anywhere over a level
  // names it; transparent fill still takes the pointer.
  svg += "<g id=\"level-hover\" fill=\"transparent\">";
  for (int g = 0; g < kLevels; ++g) {
    svg += "<rect x=\"" + coord(p.x(g)) + "\" y=\"" + coord(p.areaTop) + "\" width=\"" +
           coord(p.x(g + 1) - p.x(g)) + "\" height=\"" + coord(p.areaBottom - p.areaTop) +
           "\"><title>" +
           format("gray %d: raw %d, smoothed %d", g, a.raw[at(g)], a.smoothed[at(g)]) +
           "</title></rect>";
  }
  svg += "</g>";
}

// Fills the legend row by row, from left to right, in columns of equal width across the plot.
void appendLegend(std::string& svg, const PlotGeometry& p) {
  const double columnWidth = (p.right - p.left) / kLegendColumns;
  int item = 0;
  svg += "<g id=\"legend\">";
  // Places one item in the next free cell: with three columns, item 4 would go to column 1 of row
  // 1, both counted from 0. The group is translated there, so symbols are drawn in local
  // coordinates, with x = 0 at the left edge of the swatch and y = 0 on the middle of the row.
  const auto place = [&](const std::string& symbol, const char* text) {
    const int column = item % kLegendColumns;
    const int row = item / kLegendColumns;
    const double x = p.left + column * columnWidth;
    const double cy = p.legendTop + (row + 0.5) * kLegendRowHeight;
    svg += "<g class=\"legend-item\" transform=\"translate(" + coord(x) + " " + coord(cy) + ")\">" +
           symbol + "<text x=\"" + coord(kLegendSwatch + kLabelGap) +
           "\" y=\"0\" dominant-baseline=\"middle\">" + text + "</text></g>";
    ++item;
  };
  // Kept as text because it is also written with a minus sign in front, for the edge above the
  // row's middle; the swatch size must therefore be positive.
  const std::string half = coord(kLegendSwatch / 2.0);
  const std::string full = coord(kLegendSwatch);
  place("<rect x=\"0\" y=\"-" + half + "\" width=\"" + full + "\" height=\"" + full + "\" fill=\"" +
            std::string(kRawFill) + "\" stroke=\"" + std::string(kRawStroke) + "\"/>",
        "raw histogram");
  place("<line x1=\"0\" y1=\"0\" x2=\"" + full + "\" y2=\"0\" stroke=\"" +
            std::string(kSmoothStroke) + "\" stroke-width=\"" + format("%.1f", kSmoothWidth) +
            "\"/>",
        "smoothed histogram");
  place("<rect x=\"0\" y=\"-" + half + "\" width=\"" + full + "\" height=\"" + full + "\" fill=\"" +
            std::string(kFlatFill) + "\" fill-opacity=\"" + format("%.2f", kFlatOpacity) + "\"/>",
        "quasi-constant interval");
  place("<line x1=\"0\" y1=\"0\" x2=\"" + full + "\" y2=\"0\" stroke=\"" +
            std::string(kBellStroke) + "\" stroke-width=\"" + format("%.1f", kBellWidth) + "\"/>",
        "fitted bell A·exp(−(x − max1)² / b)");
  place("<line x1=\"" + half + "\" y1=\"-" + half + "\" x2=\"" + half + "\" y2=\"" + half +
            "\" stroke=\"" + std::string(kLimitStroke) + "\" stroke-dasharray=\"" +
            std::string(kLimitDash) + "\"/>",
        "class limit");
  // These two samples explain filled against hollow for all lanes; the circle and the diamond
  // merely stand for whichever symbol a lane uses.
  place(symbolElement(kLanes[1], kLegendSwatch / 2.0, 0, true), "Gauss mark (2), filled");
  place(symbolElement(kLanes[0], kLegendSwatch / 2.0, 0, false), "quasi-constant mark (1), hollow");
  svg += "</g>";
}

}  // namespace

// Lays the bands out from top to bottom: mark lanes, counts area, class strip, axis labels,
// legend. Each position is computed from the one above it, so the assignments must keep this
// order, and a change to one band's height moves everything below it.
PlotGeometry plotGeometry(long maxCount) {
  PlotGeometry p;
  p.width = kPlotWidth;
  p.left = kPlotMarginLeft;
  p.right = kPlotWidth - kPlotMarginRight;
  p.laneTop = kPlotMarginTop;
  p.areaTop = p.laneTop + kMarkLanes * kMarkLaneHeight + kLaneGap;
  p.areaBottom = p.areaTop + kPlotAreaHeight;
  p.stripTop = p.areaBottom + kClassStripGap;
  p.legendTop = p.stripTop + kClassStripHeight + kAxisLabelSpace;
  // Rounds up so that a partly filled row gets its full height: 7 items in 3 columns would need (7
  // + 2) / 3 = 3 rows.
  const int legendRows = (kLegendItems + kLegendColumns - 1) / kLegendColumns;
  p.height = p.legendTop + legendRows * kLegendRowHeight + kPlotMarginBottom;
  p.axis = countAxis(maxCount, kTargetCountTicks);
  // The domain ends at kLevels, one past the top level, so that the last level also has its full
  // width.
  p.x = LinearScale(0, kLevels, p.left, p.right);
  // The range runs from bottom to top, because y grows downward in SVG and larger counts must lie
  // higher. It uses the top of the axis, so the axis has to be set first.
  p.y = LinearScale(0, static_cast<double>(p.axis.top), p.areaBottom, p.areaTop);
  return p;
}

// Assembles the picture from the result and its class table. A null `refined` leaves out the group
// of refined limits; an empty vector still writes the group, with no lines in it.
std::string histogramSvg(const Result& result, const ClassTable& classes,
                         const std::vector<int>* refined) {
  const PlotGeometry p = plotGeometry(highestCount(result));
  std::string svg;
  // The viewBox repeats the width and height, so one user unit is one pixel at natural size and
  // the picture keeps its proportions when scaled.
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"histogram-plot\" viewBox=\"0 0 " +
         coord(p.width) + " " + coord(p.height) + "\" width=\"" + coord(p.width) + "\" height=\"" +
         coord(p.height) + "\" font-family=\"sans-serif\" font-size=\"" + format("%d", kFontSize) +
         "\" role=\"img\" aria-labelledby=\"plot-title\">";
  // The id must match aria-labelledby above, through which screen readers find the name of the
  // picture.
  svg +=
      "<title id=\"plot-title\">Histogram of the input image: raw and smoothed counts, "
      "intervals, marks, bells and class limits</title>";
  // An SVG has no background of its own, so the white is painted first, beneath everything else.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>";
  // From back to front: the shading and grid go under the histograms, the bells and limits over
  // them. The hover rectangles must come after all that is drawn in the counts area, or those
  // shapes would take the pointer first.
  appendFlatIntervals(svg, result, p);
  appendCountAxis(svg, p);
  appendHistograms(svg, result, p);
  appendBells(svg, result, p);
  appendClassLimits(svg, classes, p);
  if (refined != nullptr) appendRefinedLimits(svg, *refined, p);
  appendLevelAxis(svg, p);
  appendClassStrip(svg, classes, p);
  appendMarkLanes(svg, result, p);
  appendHover(svg, result, p);
  appendLegend(svg, p);
  svg += "</svg>";
  return svg;
}

}  // namespace histseg::report
