// The report of the bundled sample in a real browser: headless Chromium loads it
// from a file URL, a harness page reads back what the browser made of it (decoded
// image sizes and pixels, SVG geometry), and a screenshot must show something.
// Exits with 77 (skipped) when no Chromium is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "png_decode.hpp"
#include "report/layout.hpp"
#include "report/palette.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace {

using histseg::testing::decodePng;
using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;

using histseg::testing::kSkipped;
using histseg::testing::shellQuoted;

constexpr int kWindowWidth = 1320;
constexpr int kWindowHeight = 1500;

std::string chromium;  // the browser's path, found by main()

int runChromium(const std::string& mode, const std::string& url, const std::string& outFile,
                const std::string& logFile, const std::string& profile) {
  return histseg::testing::runHeadless(chromium, mode, url, outFile, logFile, profile,
                                       kWindowWidth, kWindowHeight);
}

// Reports, into the harness's own DOM, what the browser made of the report: each
// image's load state, natural size and number of distinct colours, the rendered
// size of the plot, and the length of each of its paths.
constexpr const char kHarness[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function inspect(frame) {
  var d = frame.contentDocument, out = [];
  if (!d) { document.getElementById('result').textContent = 'no-access'; return; }
  d.querySelectorAll('img').forEach(function (img) {
    var colours = {}, n = 0;
    if (img.complete && img.naturalWidth > 0) {
      var c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      var g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      var px = g.getImageData(0, 0, c.width, c.height).data;
      for (var i = 0; i < px.length; i += 4) {
        var key = px[i] + ',' + px[i + 1] + ',' + px[i + 2];
        if (!colours[key]) { colours[key] = 1; n++; }
      }
    }
    out.push('img ' + img.id + ' ' + img.complete + ' ' + img.naturalWidth + ' ' +
             img.naturalHeight + ' ' + n);
  });
  var svg = d.getElementById('histogram-plot');
  if (svg) {
    var box = svg.getBoundingClientRect();
    out.push('svg ' + Math.round(box.width) + ' ' + Math.round(box.height));
  }
  d.querySelectorAll('#raw-histogram, #smoothed-histogram, path.bell').forEach(function (p) {
    out.push('path ' + (p.id || 'bell') + ' ' + Math.round(p.getTotalLength()));
  });
  document.getElementById('result').textContent = out.join('\n');
}
</script></head><body>
<iframe id="report" src="report.html" width="1300" height="900" onload="inspect(this)"></iframe>
<pre id="result">not inspected</pre>
</body></html>
)html";

class ReportInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeFile(dir_->file("blood_cells.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
    const std::string command = shellQuoted(HISTSEG_REPORT_EXE) + " " +
                                shellQuoted(dir_->dirText()) + " >" +
                                shellQuoted(dir_->file("report.out")) + " 2>&1";
    reportStatus_ = std::system(command.c_str());
    writeFile(dir_->file("harness.html"), kHarness);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string url(const std::string& name) { return "file://" + dir_->file(name); }

  static TempDir* dir_;
  static int reportStatus_;
};
TempDir* ReportInBrowser::dir_ = nullptr;
int ReportInBrowser::reportStatus_ = -1;

struct Inspection {
  std::map<std::string, std::vector<long>> images;  // id -> complete, width, height, colours
  std::vector<long> svg;
  std::map<std::string, std::vector<long>> paths;  // id -> lengths
};

Inspection parseInspection(const std::string& dom) {
  Inspection found;
  const std::size_t start = dom.find("<pre id=\"result\">");
  const std::size_t end = dom.find("</pre>", start);
  if (start == std::string::npos || end == std::string::npos) return found;
  std::istringstream lines(dom.substr(start, end - start).substr(17));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    std::string id;
    words >> kind;
    if (kind == "img") {
      std::string complete;
      long w = 0, h = 0, colours = 0;
      words >> id >> complete >> w >> h >> colours;
      found.images[id] = {complete == "true" ? 1 : 0, w, h, colours};
    } else if (kind == "svg") {
      long w = 0, h = 0;
      words >> w >> h;
      found.svg = {w, h};
    } else if (kind == "path") {
      long length = 0;
      words >> id >> length;
      found.paths[id].push_back(length);
    }
  }
  return found;
}

TEST_F(ReportInBrowser, ImagesDecodeAtTheirNaturalSizeAndThePlotHasItsPaths) {
  ASSERT_EQ(reportStatus_, 0) << readFile(dir_->file("report.out"));
  TempDir profile;
  const int status = runChromium("--dump-dom", url("harness.html"), dir_->file("dom.html"),
                                 dir_->file("dump.log"), profile.path().string());
  ASSERT_EQ(status, 0) << readFile(dir_->file("dump.log"));
  const std::string dom = readFile(dir_->file("dom.html"));
  Inspection found = parseInspection(dom);
  ASSERT_FALSE(found.images.empty()) << dom;

  // Every image cell shown as a square of kImageScale pixels.
  for (const char* id : {"input-image", "levelled-image"}) {
    ASSERT_EQ(found.images.count(id), 1u) << id;
    const std::vector<long>& img = found.images.at(id);
    EXPECT_EQ(img[0], 1) << id << " did not load";
    EXPECT_EQ(img[1], histseg::kImageCols * histseg::report::kImageScale) << id;
    EXPECT_EQ(img[2], histseg::kImageRows * histseg::report::kImageScale) << id;
  }
  // The decoded pixels: a photograph has many grays, the levelled image one colour
  // per class that holds pixels (at least two).
  EXPECT_GT(found.images.at("input-image")[3], 50);
  EXPECT_GE(found.images.at("levelled-image")[3], 2);
  EXPECT_LE(found.images.at("levelled-image")[3], 256);

  ASSERT_EQ(found.svg.size(), 2u);
  EXPECT_GT(found.svg[0], 500);
  EXPECT_GT(found.svg[1], 300);
  // A histogram over 256 levels draws a path far longer than the plot is wide.
  ASSERT_EQ(found.paths["raw-histogram"].size(), 1u);
  EXPECT_GT(found.paths["raw-histogram"][0], 1000);
  ASSERT_EQ(found.paths["smoothed-histogram"].size(), 1u);
  EXPECT_GT(found.paths["smoothed-histogram"][0], 900);
  const std::string html = readFile(dir_->file("report.html"));
  std::size_t bells = 0;
  for (std::size_t at = html.find("<path class=\"bell\""); at != std::string::npos;
       at = html.find("<path class=\"bell\"", at + 1)) {
    ++bells;
  }
  EXPECT_GT(bells, 0u);
  EXPECT_EQ(found.paths["bell"].size(), bells);
  for (const long length : found.paths["bell"]) EXPECT_GT(length, 0);
}

TEST_F(ReportInBrowser, TheScreenshotShowsThePage) {
  ASSERT_EQ(reportStatus_, 0) << readFile(dir_->file("report.out"));
  TempDir profile;
  const std::string shot = dir_->file("shot.png");
  const int status = runChromium("--screenshot=" + shot, url("report.html"), dir_->file("shot.out"),
                                 dir_->file("shot.log"), profile.path().string());
  ASSERT_EQ(status, 0) << readFile(dir_->file("shot.log"));
  const auto png = decodePng(readFile(shot));
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, kWindowWidth);
  EXPECT_EQ(png.height, kWindowHeight);

  std::set<std::uint32_t> colours;
  long inked = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const std::uint32_t c = png.at(x, y);
      colours.insert(c);
      if (c != 0xFFFFFFu) ++inked;
    }
  }
  // A blank page is one colour; text alone gives a few dozen antialiasing shades.
  EXPECT_GT(colours.size(), 200u);
  EXPECT_GT(inked, static_cast<long>(png.width) * png.height / 10);
  // The levelled image shows its class colours as they are (1:1 device pixels, no
  // smoothing): some of the palette must be on screen.
  int palette = 0;
  for (const histseg::report::Rgb& c : histseg::report::kClassColours) {
    const std::uint32_t rgb = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    palette += colours.count(rgb) != 0 ? 1 : 0;
  }
  EXPECT_GE(palette, 3);
}

}  // namespace

int main(int argc, char** argv) {
  chromium = histseg::testing::findChromium();
  if (chromium.empty()) {
    std::printf("no chromium on PATH (or in HISTSEG_CHROMIUM): browser test skipped\n");
    return kSkipped;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
