/*
 * Builds the report as one string of HTML, each section appended in page order by its own helper.
 * Result supplies the marks, fits, widenings and warnings, ClassTable the classes, and the
 * pictures arrive as finished PNG bytes that are embedded as data URLs. The helpers share no state
 * but the string they append to, and each closes the elements it opens, so their order is only the
 * order on the page. Names, titles and messages pass through escapeHtml before they enter the
 * markup, while numbers are formatted directly.
 */
#include "report/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "histseg/constants.hpp"
#include "report/histogram_svg.hpp"
#include "report/html.hpp"
#include "report/layout.hpp"
#include "report/palette.hpp"

namespace histseg::report {
namespace {

// Shares are fractions of 1 and are multiplied by this just before printing, so 0.25 shows as
// 25.00 %.
constexpr double kPercent = 100.0;

// Inserted verbatim into the style element. `image-rendering: pixelated` keeps hard pixel edges
// when the browser itself enlarges a picture, as it does with the one of the objects. The class
// names here must match those written by the helpers below.
constexpr const char kStyle[] = R"css(
body { font-family: sans-serif; margin: 24px; color: #111; background: #fff; max-width: 1300px; }
h1 { font-size: 24px; margin: 0 0 4px; }
h2 { font-size: 19px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
p.meta { margin: 2px 0; color: #444; }
.images { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
figure { margin: 0; }
figure img { display: block; image-rendering: pixelated; border: 1px solid #999; }
figcaption { margin-top: 6px; font-size: 14px; }
ul.class-legend { list-style: none; padding: 0; margin: 0; font-size: 14px; }
ul.class-legend li { margin: 3px 0; white-space: nowrap; }
.swatch { display: inline-block; width: 14px; height: 14px; border: 1px solid #666;
          vertical-align: middle; margin-right: 6px; }
table { border-collapse: collapse; font-size: 13px; margin: 6px 0 12px; }
th, td { border: 1px solid #bbb; padding: 3px 8px; text-align: right; }
th { background: #f0f0f0; }
td.text, th.text { text-align: left; }
caption { text-align: left; font-size: 13px; color: #444; padding-bottom: 4px; }
svg { display: block; max-width: 100%; height: auto; }
)css";

// Embedding the bytes in the URL lets the page show its pictures without loading another file.
std::string dataUrl(const std::vector<std::uint8_t>& png) {
  return "data:image/png;base64," + base64(png);
}

// Level 0 belongs to no class, so it gives the white of kNoClassColour; the rows for unclassified
// pixels rely on this.
std::string swatch(std::int32_t level) {
  return "<span class=\"swatch\" style=\"background:" + cssColour(classColour(level)) +
         "\"></span>";
}

// A gray level without a mark at this stage still gets an empty cell, so that the later stages
// stay under their own headings.
std::string markCell(std::int32_t cell) {
  return cell > kNoMark ? format("<td>%d</td>", cell) : std::string("<td></td>");
}

// Both images share one width and height. The file names appear twice, as link target inside a
// quoted attribute and as visible text, and are escaped in both places. The embedded picture is
// what is shown; the link leads to the file of that name beside the page.
void appendImages(std::string& html, const ClassTable& classes, const PageImages& images) {
  html += "<h2>Images</h2><div class=\"images\">";
  html += "<figure><img id=\"input-image\" src=\"" + dataUrl(images.inputPng) + "\" width=\"" +
          format("%d", images.width) + "\" height=\"" + format("%d", images.height) +
          "\" alt=\"input image, gray levels\"><figcaption>Input image (<a href=\"" +
          escapeHtml(images.inputName) + "\">" + escapeHtml(images.inputName) +
          "</a>)</figcaption></figure>";
  html += "<figure><img id=\"levelled-image\" src=\"" + dataUrl(images.levelledPng) +
          "\" width=\"" + format("%d", images.width) + "\" height=\"" +
          format("%d", images.height) +
          "\" alt=\"levelled image, one colour per class\"><figcaption>Levelled image (<a "
          "href=\"" +
          escapeHtml(images.levelledName) + "\">" + escapeHtml(images.levelledName) +
          "</a>)</figcaption></figure>";
  if (!images.note.empty()) {
    html += "<p class=\"note\" id=\"images-note\">" + escapeHtml(images.note) + "</p>";
  }
  html += "<div><strong>Class levels</strong><ul class=\"class-legend\" id=\"class-legend\">";
  for (const ClassRow& row : classes.rows) {
    html += "<li>" + swatch(row.level) +
            format("%d: gray %d – %d", row.level, row.firstGray, row.lastGray) + "</li>";
  }
  // The legend names the unclassified colour only when some pixel has it, whereas the class table
  // further down keeps that row even at a count of 0.
  if (classes.unclassified > 0) {
    html += "<li>" + swatch(0) + "no class (gray 0 or outside 0 – 255)</li>";
  }
  html += "</ul></div></div>";
}

// A median area, "–" for a class without objects.
std::string medianCell(double median, double factor, const char* fmt) {
  // The median is NaN when there are no objects, and the test must come before the multiplication
  // and formatting, which would otherwise print "nan" in the cell.
  if (!std::isfinite(median)) return "<td>–</td>";
  return "<td>" + format(fmt, median * factor) + "</td>";
}

// Gives three cells, or four with a pixel size, so the header row in appendObjects has to add its
// µm² column under the same condition. The side length is squared to turn an area in pixels into
// µm²: at 0.5 µm a side, a median of 40 pixels becomes 40 * 0.25 = 10.0000 µm².
std::string objectFiguresCells(const ObjectClassFigures& f, const std::optional<double>& pixelSize) {
  std::string cells = format("<td>%lld</td>", static_cast<long long>(f.count));
  cells += medianCell(f.medianArea, 1.0, "%.1f");
  if (pixelSize) cells += medianCell(f.medianArea, *pixelSize * *pixelSize, "%.4f");
  cells += format("<td>%lld</td>", static_cast<long long>(f.border));
  return cells;
}

// The picture is shown enlarged by the largest whole factor, up to that of the
// images above, that keeps its long side within the bound of its file.
void appendObjects(std::string& html, const PageObjects& objects) {
  // Both `section` and `png` are dereferenced without a test, so the caller has to make sure that
  // neither is null.
  const ObjectsSection& s = *objects.section;
  const int longSide = std::max(s.width, s.height);
  // Integer division gives the largest whole factor that fits: a long side of 400 gives 1024 / 400
  // = 2, shown at 800. A side of 200 would give 5 and is held at kImageScale, and one above the
  // bound gives 0 and is raised to 1. The inner max avoids a division by zero for an empty
  // picture.
  const int factor = std::clamp(kObjectsPictureMaxSide / std::max(longSide, 1), 1, kImageScale);
  html += "<h2>Objects</h2><div class=\"images\">";
  html += "<figure><img id=\"objects-image\" src=\"" + dataUrl(*objects.png) + "\" width=\"" +
          format("%d", s.width * factor) + "\" height=\"" + format("%d", s.height * factor) +
          "\" alt=\"the objects outlined in their class colours over the input image\">"
          "<figcaption>Objects outlined in their class colours over the input image (<a href=\"" +
          escapeHtml(objects.name) + "\">" + escapeHtml(objects.name) + "</a>)";
  // The scaling note appears only when either side differs from the image's own size. The casts
  // bring the int sizes to the unsigned type of the image sizes for the comparison.
  if (static_cast<std::size_t>(s.width) != s.imageWidth ||
      static_cast<std::size_t>(s.height) != s.imageHeight) {
    html += format("; the image, %zu × %zu pixels, scaled down to %d × %d", s.imageWidth,
                   s.imageHeight, s.width, s.height);
  }
  html += "</figcaption></figure>";
  html +=
      "<table id=\"objects-table\"><caption>Objects per class: their number, the median of "
      "their areas and how many touch the image border";
  if (s.pixelSize) html += format(" (a pixel %g µm a side)", *s.pixelSize);
  html +=
      "</caption><tr><th>class level</th><th class=\"text\">colour</th><th>objects</th>"
      "<th>median area (pixels)</th>";
  if (s.pixelSize) html += "<th>median area (µm²)</th>";
  html += "<th>touching the border</th></tr>";
  for (const ObjectClassFigures& row : s.classes) {
    html += format("<tr><td>%d</td>", row.level) + "<td class=\"text\">" + swatch(row.level) +
            "</td>" + objectFiguresCells(row, s.pixelSize) + "</tr>";
  }
  // The first cell spans the level and colour columns, since a total has neither; the figures then
  // line up with those of the classes.
  html += "<tr><td class=\"text\" colspan=\"2\">all classes</td>" +
          objectFiguresCells(s.total, s.pixelSize) + "</tr></table></div>";
}

void appendMarkTable(std::string& html, const Result& a) {
  html += "<h2>Marks after each stage</h2>";
  html +=
      "<table id=\"marks-table\"><caption>1: quasi-constant mark, 2: Gauss mark; only "
      "gray levels marked after at least one stage</caption>";
  html +=
      "<tr><th>gray level</th><th>quasi-constant detection</th><th>screening by "
      "means</th><th>width fit</th><th>widening</th></tr>";
  bool any = false;
  for (int g = 0; g < kLevels; ++g) {
    const std::size_t i = static_cast<std::size_t>(g);
    // The four arrays are indexed by the same gray level, one array per stage. A level is skipped
    // only when all four are unmarked, so a mark that a later stage removed still shows in the
    // column of the earlier one.
    if (a.flatMarks[i] <= kNoMark && a.screenMarks[i] <= kNoMark && a.fitMarks[i] <= kNoMark &&
        a.widenMarks[i] <= kNoMark) {
      continue;
    }
    any = true;
    html += format("<tr><td>%d</td>", g) + markCell(a.flatMarks[i]) + markCell(a.screenMarks[i]) +
            markCell(a.fitMarks[i]) + markCell(a.widenMarks[i]) + "</tr>";
  }
  // An explicit row keeps an empty result from looking like a table that failed to fill; the span
  // covers all five columns.
  if (!any) html += "<tr><td class=\"text\" colspan=\"5\">no marks</td></tr>";
  html += "</table>";
}

// The errors are printed as the trace prints them: the left half's with two
// decimals, the others with six.
void appendFitTable(std::string& html, const Result& a) {
  html += "<h2>Width fit</h2>";
  html +=
      "<table id=\"fit-table\"><caption>Every interval between marks that the width fit "
      "visited; a peaked one gets a bell A·exp(−(x − max1)² / b), b the mean of the two "
      "half widths</caption>";
  html +=
      "<tr><th>interval</th><th>centre (count)</th><th>peak level max1</th><th>peak count "
      "A</th><th>left b (error)</th><th>right b (error)</th><th>width b</th><th>error</th>"
      "<th>table entry</th></tr>";
  if (a.fits.empty()) html += "<tr><td class=\"text\" colspan=\"9\">no interval</td></tr>";
  for (const FitRecord& r : a.fits) {
    html +=
        format("<tr><td>%d – %d</td><td>%d (%d)</td>", r.lower, r.upper, r.center, r.centerCount);
    // An interval without a peak has no bell figures, so one cell spans the seven columns that
    // remain after the interval and its centre. If a column is added to the header, this span and
    // the one for the empty table must grow with it.
    if (!r.peaked) {
      html += "<td class=\"text\" colspan=\"7\">not peaked (UN): no bell</td></tr>";
      continue;
    }
    html += format(
        "<td>%d</td><td>%d</td><td>%d (%.2f)</td><td>%d (%f)</td><td>%d</td>"
        "<td>%f</td>",
        r.peakLevel, r.peakCount, r.width1, static_cast<double>(r.error1), r.width2,
        static_cast<double>(r.error2), r.width, static_cast<double>(r.error));
    // A negative entry marks a fit whose width was not recorded in the table; widthSource
    // therefore finds no widening that used it.
    html += r.tableEntry >= 0 ? format("<td>%d</td>", r.tableEntry)
                              : std::string("<td class=\"text\">past the table</td>");
    html += "</tr>";
  }
  html += "</table>";
}

// The interval of the fit that recorded the table entry a widening took, "–" when no
// fit recorded it.
std::string widthSource(const Result& a, int tableEntry) {
  // Fits are searched in order and the first one with this entry wins. The entry is compared with
  // the recorded field, not used as an index into `fits`, because unpeaked intervals also have
  // records there and shift the positions.
  for (const FitRecord& fit : a.fits) {
    if (fit.tableEntry == tableEntry) return format("%d – %d", fit.lower, fit.upper);
  }
  return "–";
}

void appendWideningTable(std::string& html, const Result& a) {
  html += "<h2>Widened intervals</h2>";
  html +=
      "<table id=\"widening-table\"><caption>The Gauss marks taken in pairs; the n-th "
      "pair takes the width of the n-th fit, whichever interval that fit was made on; the "
      "bell is centred on the peak of the interval before widening; the error is that of the "
      "widened interval</caption>";
  html +=
      "<tr><th>#</th><th>before widening</th><th>after widening</th><th>peak level "
      "max1</th><th>peak count</th><th>width b</th><th>b fitted on</th><th>error</th>"
      "<th>levels tested left / right</th></tr>";
  if (a.widenings.empty()) html += "<tr><td class=\"text\" colspan=\"9\">none</td></tr>";
  for (const WideningRecord& r : a.widenings) {
    // The number shown is the table entry whose width was taken, the same value that widthSource
    // looks up below, so a row can be matched with the last column of the fit table.
    html += format("<tr><td>%d</td><td>%d – %d</td><td>%d – %d</td>", r.tableEntry,
                   r.lowerBefore, r.upperBefore, r.lowerAfter, r.upperAfter);
    // The last column prints only how many levels were tested on each side, as the sizes of the
    // two lists, not the levels themselves.
    html += format("<td>%d</td><td>%d</td><td>%d</td><td>", r.peakLevel, r.peakCount, r.width) +
            widthSource(a, r.tableEntry) +
            format("</td><td>%f</td><td>%zu / %zu</td></tr>", static_cast<double>(r.error),
                   r.left.size(), r.right.size());
  }
  html += "</table>";
}

void appendClassTable(std::string& html, const ClassTable& classes) {
  html += "<h2>Classes</h2>";
  html += format(
      "<table id=\"class-table\"><caption>Pixel counts of the levelled image, "
      "shares of its %d pixels</caption>",
      kPixelCount);
  html +=
      "<tr><th>class</th><th>gray range</th><th>class level</th><th class=\"text\">"
      "colour</th><th>pixels</th><th>share</th></tr>";
  for (const ClassRow& row : classes.rows) {
    html += format("<tr><td>%d</td><td>%d – %d</td><td>%d</td>", row.ordinal, row.firstGray,
                   row.lastGray, row.level) +
            "<td class=\"text\">" + swatch(row.level) + "</td>" +
            format("<td>%ld</td><td>%.2f %%</td></tr>", row.pixels, row.share * kPercent);
  }
  // This row is written even when nothing is unclassified, so that the table accounts for those
  // pixels explicitly. Its first cell spans the class, range and level columns, and the swatch of
  // level 0 shows the matching white.
  html +=
      "<tr><td class=\"text\" colspan=\"3\">no class (gray 0 or outside 0 – 255)</td>"
      "<td class=\"text\">" +
      swatch(0) + "</td>" +
      format("<td>%ld</td><td>%.2f %%</td></tr>", classes.unclassified,
             classes.unclassifiedShare * kPercent);
  html += "</table>";
}

void appendWarnings(std::string& html, const Result& a) {
  html += "<h2>Warnings of the run</h2>";
  // Both branches use the id "warnings", so the element can be found whether or not there are
  // messages; the early return keeps the id unique on the page.
  if (a.messages.empty()) {
    html += "<p id=\"warnings\">none</p>";
    return;
  }
  html += "<ul id=\"warnings\">";
  for (const std::string& line : a.messages) html += "<li>" + escapeHtml(line) + "</li>";
  html += "</ul>";
}

}  // namespace

std::string reportPage(const Result& result, const ClassTable& classes, const PageImages& images,
                       const PageHeading& heading, const PageObjects* objects,
                       const std::vector<int>* refined) {
  std::string html;
  // The charset has to be declared early because the text holds characters beyond ASCII, such as
  // "–", "×" and "µ", written directly and not as entities.
  html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<title>histseg report: " + escapeHtml(heading.title) + "</title>";
  html += "<style>" + std::string(kStyle) + "</style></head><body>";
  html += "<h1>Histogram segmentation of " + escapeHtml(heading.title) + "</h1>";
  if (!heading.dataDir.empty()) {
    html +=
        "<p class=\"meta\">Data directory: <code>" + escapeHtml(heading.dataDir) + "</code></p>";
  }
  if (!heading.channel.empty()) {
    html += "<p class=\"meta\">Channel analysed: <code>" + escapeHtml(heading.channel) +
            "</code></p>";
  }
  // Only peaked records count as fitted, while the fit table lists every visited interval: five
  // records of which two are not peaked give "3 fitted intervals" above a table of five rows.
  // count_if returns a signed type, hence the cast to match %zu.
  html += format(
      "<p class=\"meta\">%zu classes, %zu quasi-constant intervals, %zu fitted "
      "intervals, %zu widened intervals; run %s</p>",
      classes.rows.size(), result.flat.runs.size(),
      static_cast<std::size_t>(std::count_if(result.fits.begin(), result.fits.end(),
                                             [](const FitRecord& f) { return f.peaked; })),
      result.widenings.size(),
      result.status == 0 ? "completed without errors"
                         : "completed with errors (see the warnings)");
  appendImages(html, classes, images);
  // All three pointers are tested because appendObjects dereferences them; if one is null, the
  // section is left out as a whole, heading included.
  if (objects != nullptr && objects->section != nullptr && objects->png != nullptr) {
    appendObjects(html, *objects);
  }
  html += "<h2>Histogram</h2>";
  // `refined` is used nowhere else on the page, so passing null changes only the plot.
  html += histogramSvg(result, classes, refined);
  html +=
      "<p class=\"meta\">Hover over a gray level for its raw and smoothed count, over a "
      "mark, bell, interval or class for its figures.</p>";
  appendMarkTable(html, result);
  appendFitTable(html, result);
  appendWideningTable(html, result);
  appendClassTable(html, classes);
  appendWarnings(html, result);
  html += "</body></html>\n";
  return html;
}

}  // namespace histseg::report
