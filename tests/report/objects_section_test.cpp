// The objects' section of the report, from plain figures: the picture in the class
// colours over the gray, the table per class with its total, the size the page shows
// the picture at, and a page without objects untouched by the section.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "png_decode.hpp"
#include "report/palette.hpp"
#include "report/run.hpp"

namespace histseg::report {
namespace {

using histseg::testing::decodePng;

// The report refuses a result that is not marked completed, so the flag is set here even though
// nothing was analysed.
std::unique_ptr<Result> emptyResult() {
  auto r = std::make_unique<Result>();
  r->completed = true;
  r->status = 0;
  return r;
}

// A 4 x 3 picture: grays 10, 20, ... row after row, outlines of levels 25 and 50 and
// one of a level that is no class.
ObjectsSection smallSection() {
  // Twelve pixels in row order. Each has a gray of its own, from 10 to 120, so a swapped row or
  // column shows up in the decoded picture.
  ObjectsSection s;
  s.width = 4;
  s.height = 3;
  for (int i = 0; i < 12; ++i) s.gray.push_back(static_cast<std::uint8_t>(10 * (i + 1)));
  s.outline = {0, 25, 25, 0,  //
               0, 25, 0,  50,  //
               0, 0,  30, 50};
  s.imageWidth = 4;
  s.imageHeight = 3;
  // Each entry holds the level, the number of objects, their median area and how many touch the
  // border. A class without objects has no median; NaN stands for that, and the table prints a
  // dash.
  s.classes = {{25, 3, 12.5, 1}, {50, 0, std::nan(""), 0}, {75, 1, 40, 0}};
  // The 4 objects are 3 + 0 + 1 and the one at the border is 1 + 0 + 0. The median 14 is a figure
  // of its own: it does not follow from 12.5 and 40, so the page has to take it from here.
  s.total = {0, 4, 14, 1};
  return s;
}

// Returns the text from the first `from` through the next `to`, both included. Without `from` the
// result is empty; without `to` it runs to the end of the page, so a comparison with the expected
// text fails instead of throwing.
std::string between(const std::string& html, const std::string& from, const std::string& to) {
  const std::size_t start = html.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = html.find(to, start);
  return html.substr(start, end == std::string::npos ? std::string::npos : end + to.size() - start);
}

// Builds the page around an empty result, so the objects are the only figures that vary. A null
// `objects` leaves the section out. `files` and `err` belong to the caller and may be used for
// several builds in a row.
bool build(const ObjectsSection* objects, ReportFiles& files, std::string& err) {
  const auto result = emptyResult();
  ReportNames names;
  names.title = "image.png";
  names.objects = objects;
  return buildReport(*result, names, files, err);
}

// Packs a colour as 0xRRGGBB, the form in which DecodedPng::at returns a pixel.
std::uint32_t rgb(Rgb c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// An outline value of 0 lets the gray through, and any other value replaces it. Pixel (1, 0) has
// gray 20 and outline 25, so it comes out black; pixel (2, 2) has outline 30, which is no multiple
// of the class step, and takes the colour for no class.
TEST(ObjectsSection, ThePictureIsTheGrayWithEachOutlineInItsClassColour) {
  const ObjectsSection s = smallSection();
  ReportFiles files;
  std::string err;
  ASSERT_TRUE(build(&s, files, err)) << err;
  const auto png = decodePng(files.objectsPng);
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, 4);
  ASSERT_EQ(png.height, 3);
  // Repeats one gray in all three channels, since the decoder always delivers RGB: 10 becomes
  // 0x0A0A0A.
  const auto gray = [](std::uint32_t g) { return g << 16 | g << 8 | g; };
  const std::uint32_t black = 0x000000, orange = 0xE69F00;  // levels 25 and 50
  const std::uint32_t white = rgb(kNoClassColour);           // level 30: no class
  const std::vector<std::uint32_t> want = {gray(10), black,    black,  gray(40),  //
                                           gray(50), black,    gray(70), orange,  //
                                           gray(90), gray(100), white,  orange};
  for (int y = 0; y < 3; ++y) {
    // `want` is in row order like the section's own vectors, so (x, y) is at y * 4 + x.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(png.at(x, y), want[static_cast<std::size_t>(y * 4 + x)]) << x << "," << y;
  }
}

TEST(ObjectsSection, TheTableHasARowPerClassAndTheTotalWithMicrometresOnlyWithAPixelSize) {
  ObjectsSection s = smallSection();
  ReportFiles files;
  std::string err;
  ASSERT_TRUE(build(&s, files, err)) << err;
  // The whole table is compared, which fixes the order of the columns and rows as well as the
  // figures. The smallSection figures have no pixel size, so no µm² column may appear.
  EXPECT_EQ(between(files.html, "<table id=\"objects-table\">", "</table>"),
            "<table id=\"objects-table\"><caption>Objects per class: their number, the median of "
            "their areas and how many touch the image border</caption><tr><th>class level</th>"
            "<th class=\"text\">colour</th><th>objects</th><th>median area (pixels)</th>"
            "<th>touching the border</th></tr>"
            "<tr><td>25</td><td class=\"text\"><span class=\"swatch\" style=\"background:#000000\">"
            "</span></td><td>3</td><td>12.5</td><td>1</td></tr>"
            "<tr><td>50</td><td class=\"text\"><span class=\"swatch\" style=\"background:#e69f00\">"
            "</span></td><td>0</td><td>–</td><td>0</td></tr>"
            "<tr><td>75</td><td class=\"text\"><span class=\"swatch\" style=\"background:#56b4e9\">"
            "</span></td><td>1</td><td>40.0</td><td>0</td></tr>"
            "<tr><td class=\"text\" colspan=\"2\">all classes</td><td>4</td><td>14.0</td><td>1</td>"
            "</tr></table>");

  s.pixelSize = 0.5;  // a pixel 0.25 µm²
  // The second build goes into the same `files`, so the page read below must have replaced the
  // first one.
  ASSERT_TRUE(build(&s, files, err)) << err;
  const std::string table = between(files.html, "<table id=\"objects-table\">", "</table>");
  EXPECT_NE(table.find("(a pixel 0.5 µm a side)</caption>"), std::string::npos) << table;
  EXPECT_NE(table.find("<th>median area (pixels)</th><th>median area (µm²)</th>"), std::string::npos);
  // The area in µm² is the pixel area times the square of the side: 12.5 × 0.25 = 3.125, printed
  // with four decimals.
  EXPECT_NE(table.find("<td>3</td><td>12.5</td><td>3.1250</td><td>1</td>"), std::string::npos);
  // A missing median stays a dash in both units, because NaN times the pixel area is still no
  // number.
  EXPECT_NE(table.find("<td>0</td><td>–</td><td>–</td><td>0</td>"), std::string::npos);
  // The total is converted in the same way: 14 × 0.25 = 3.5.
  EXPECT_NE(table.find("all classes</td><td>4</td><td>14.0</td><td>3.5000</td><td>1</td>"),
            std::string::npos);
}

struct ShownCase {
  int width, height;
  std::size_t imageWidth, imageHeight;
  const char* img;      // the size attributes the page gives the picture
  bool scaledCaption;   // the caption says the image was scaled down
};

// The picture is shown at a whole multiple of its size, at most three times and no wider than
// 1024. A width of 170 gives 3 × 170 = 510; 400 allows only 800, and 1000 stays as it is because
// 2000 is too wide. The caption speaks of scaling only where the section's size differs from the
// image's.
TEST(ObjectsSection, ThePageLinksThePictureAndShowsItEnlargedWithinTheBound) {
  const ShownCase cases[] = {
      {170, 170, 170, 170, "width=\"510\" height=\"510\"", false},   // as the images above
      {400, 300, 400, 300, "width=\"800\" height=\"600\"", false},   // twice: 3 x 400 > 1024
      {1000, 20, 1000, 20, "width=\"1000\" height=\"20\"", false},
      {1024, 293, 2100, 600, "width=\"1024\" height=\"293\"", true},  // scaled down
  };
  for (const ShownCase& c : cases) {
    ObjectsSection s;
    s.width = c.width;
    s.height = c.height;
    s.gray.assign(static_cast<std::size_t>(c.width * c.height), 128);
    s.outline.assign(s.gray.size(), 0);
    s.imageWidth = c.imageWidth;
    s.imageHeight = c.imageHeight;
    // There are no classes and no objects in these sections, so the total has no median either.
    s.total.medianArea = std::nan("");
    ReportFiles files;
    std::string err;
    ASSERT_TRUE(build(&s, files, err)) << err;
    const std::string img = between(files.html, "<img id=\"objects-image\"", ">");
    EXPECT_NE(img.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(img.find(c.img), std::string::npos) << img;
    const std::string caption = between(files.html, "<figcaption>Objects", "</figcaption>");
    EXPECT_NE(caption.find("<a href=\"objects.png\">objects.png</a>"), std::string::npos) << caption;
    // Compared with the flag in both directions, so the words must also be absent from pictures
    // that keep the image's size.
    EXPECT_EQ(caption.find("scaled down to") != std::string::npos, c.scaledCaption) << caption;
    if (c.scaledCaption) {
      EXPECT_NE(caption.find("the image, 2100 × 600 pixels, scaled down to 1024 × 293"),
                std::string::npos);
    }
    // The enlargement exists only in the size attributes; the PNG keeps the section's own width.
    EXPECT_EQ(decodePng(files.objectsPng).width, c.width);
  }
}

// Cuts the section out of one page and expects the other byte for byte, so the section may not
// change anything elsewhere, such as a style rule or a figure.
TEST(ObjectsSection, APageWithoutObjectsIsThePageWithTheSectionTakenOut) {
  const ObjectsSection s = smallSection();
  ReportFiles with, without;
  std::string err;
  ASSERT_TRUE(build(&s, with, err)) << err;
  ASSERT_TRUE(build(nullptr, without, err)) << err;
  EXPECT_TRUE(without.objectsPng.empty());
  // The word may not occur anywhere, which covers ids, captions and links as well as the heading.
  EXPECT_EQ(without.html.find("objects"), std::string::npos);
  const std::string section = between(with.html, "<h2>Objects</h2>", "</table></div>");
  // An empty section would be found at position 0 and erase nothing, so the test stops here, where
  // the cause is plain.
  ASSERT_FALSE(section.empty());
  std::string stripped = with.html;
  stripped.erase(stripped.find(section), section.size());
  EXPECT_TRUE(stripped == without.html);
  // The section sits between the images and the histogram.
  EXPECT_LT(with.html.find("id=\"class-legend\""), with.html.find(section));
  // With the check before it, this pins the place: after the class legend, before the histogram.
  EXPECT_LT(with.html.find(section), with.html.find("<h2>Histogram</h2>"));
  // The pictures of the page itself are the same with and without objects.
  EXPECT_EQ(with.inputPng, without.inputPng);
  EXPECT_EQ(with.levelledPng, without.levelledPng);
}

// A failed build must leave the caller's files as they were. The marker "kept" would be lost if
// the page were written before the section is checked.
TEST(ObjectsSection, APictureThatDoesNotMatchItsSizeFailsTheReport) {
  ObjectsSection s = smallSection();
  // Leaves 11 outline values for 4 × 3 = 12 pixels, while the gray still has all 12.
  s.outline.pop_back();
  ReportFiles files;
  files.html = "kept";
  std::string err;
  EXPECT_FALSE(build(&s, files, err));
  EXPECT_EQ(err, "the objects' picture does not match its size");
  EXPECT_EQ(files.html, "kept");
  s = smallSection();
  // A width of 0 cannot match the 12 pixels still present. `err` already holds the earlier
  // message, so only the return value is checked.
  s.width = 0;
  EXPECT_FALSE(build(&s, files, err));
}

}  // namespace
}  // namespace histseg::report
