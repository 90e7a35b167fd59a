// The gallery of a small batch in a real browser: headless Chromium loads a harness
// page that holds the gallery in a frame, clicks a column header and sets the
// filters as a user would, and writes down the rows the page then shows; the test
// compares them with the order and the flags of the batch's own summary. Then two
// screenshots of the clicked page: the coloured marker of every row shown, read off
// the picture top to bottom, must be the states of the rows expected there, and the
// thumbnails of the class maps must show the class colours. And a report of the
// batch with its objects section: the picture decoded and the table whole.
// Exits with 77 (skipped) when no Chromium is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/gallery.hpp"
#include "devtools_pipe.hpp"
#include "report/palette.hpp"
#include "report/png_decode.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace {

using histseg::testing::decodePng;
using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;
using nlohmann::json;

using histseg::testing::kSkipped;
using histseg::testing::shellQuoted;

constexpr int kWindowWidth = 1400;
constexpr int kWindowHeight = 1400;
constexpr char kEvilName[] = "<img src=x onerror=top.pwned=1>.txt";

std::string chromium;  // the browser's path, found by main()

// The virtual time budget lets the frame's lazy thumbnails load and the harness's
// timer run before the page is dumped or shot.
int runChromium(const std::string& mode, const std::string& url, const std::string& outFile,
                const std::string& logFile, const std::string& profile) {
  return histseg::testing::runHeadless(chromium, mode, url, outFile, logFile, profile,
                                       kWindowWidth, kWindowHeight, "--virtual-time-budget=10000");
}

// The harness: the gallery in a frame at the top left corner (so the frame's
// coordinates are the screenshot's), driven through its own controls. Every step
// writes "name order,order,..." (the data-order of every row shown, top to bottom);
// the final state is chosen by the query: "sorted" stops after sorting by the class
// count, descending; "no_peak" also filters by that flag. Then, once the thumbnails
// had time to load: each image's load state and the rectangles of the markers and
// class maps shown.
constexpr char kHarness[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>body{margin:0}iframe{border:0;display:block}</style>
<script>
function shown(d) {
  return Array.prototype.filter.call(d.querySelectorAll('#rows > [data-order]'), function (r) {
    return !r.hidden;
  });
}
function orders(d) { return shown(d).map(function (r) { return r.dataset.order; }).join(','); }
function choose(d, id, value) {
  var select = d.getElementById(id);
  select.value = value;
  select.dispatchEvent(new Event('change'));
}
function rect(e) {
  var r = e.getBoundingClientRect();
  return Math.round(r.left) + ' ' + Math.round(r.top) + ' ' + Math.round(r.width) + ' ' +
         Math.round(r.height);
}
function run(frame) {
  var d = frame.contentDocument, out = [], final = location.search.substring(1);
  if (!d || !d.getElementById('gallery')) {
    document.getElementById('result').textContent = 'no-gallery';
    return;
  }
  out.push('initial ' + orders(d));
  var classes = d.querySelector('#gallery .head button[data-key="classes"]');
  classes.click();
  out.push('classes-up ' + orders(d));
  var input = d.querySelector('#gallery .head button[data-key="input"]');
  input.click();
  out.push('input-up ' + orders(d));
  input.click();
  out.push('input-down ' + orders(d));
  classes.click();
  classes.click();
  out.push('classes-down ' + orders(d));
  out.push('sorted ' + (classes.parentNode.getAttribute('aria-sort') || 'none'));
  if (final !== 'sorted') {
    ['no_peak', 'dominant_class', 'resampled', 'fit_error', 'none', 'any'].forEach(function (f) {
      choose(d, 'flag-filter', f);
      out.push('flag-' + f + ' ' + orders(d));
    });
    choose(d, 'flag-filter', '');
    ['error', 'ok'].forEach(function (s) {
      choose(d, 'status-filter', s);
      out.push('status-' + s + ' ' + orders(d));
    });
    choose(d, 'status-filter', 'ok');
    choose(d, 'flag-filter', 'no_peak');
    out.push('ok-no_peak ' + orders(d));
    choose(d, 'status-filter', '');
    out.push('final ' + orders(d));
    out.push('counter ' + d.getElementById('shown').textContent);
  }
  setTimeout(function () {
    d.querySelectorAll('#rows > [data-order]').forEach(function (tr) {
      var imgs = tr.querySelectorAll('img');
      out.push('row ' + tr.dataset.order + ' ' + (tr.hidden ? 'hidden' : 'shown') + ' ' +
               imgs.length + Array.prototype.map.call(imgs, function (i) {
                 return ' ' + (i.complete && i.naturalWidth > 0 ? 'loaded' : 'missing');
               }).join(''));
      if (tr.hidden) return;
      out.push('mark ' + tr.dataset.order + ' ' + rect(tr.querySelector('.mark')));
      if (imgs.length === 2) out.push('map ' + tr.dataset.order + ' ' + rect(imgs[1]));
    });
    var evil = Array.prototype.filter.call(d.querySelectorAll('#gallery .input a'),
        function (a) { return a.textContent.indexOf('onerror') >= 0; });
    out.push('evil-text ' + (evil.length ? encodeURIComponent(evil[0].textContent) : 'none'));
    out.push('pwned ' + typeof frame.contentWindow.pwned + ' ' + typeof window.pwned);
    document.getElementById('result').textContent = out.join('\n');
  }, 1500);
}
</script></head><body>
<iframe id="gallery-frame" src="index.html" width="1380" height="1300" onload="run(this)"></iframe>
<pre id="result">not run</pre>
</body></html>
)html";

std::string pgm(int width, int height, int (*value)(int, int)) {
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out += static_cast<char>(value(x, y));
  }
  return out;
}

struct Row {
  int order = 0;  // 1-based, in input order
  std::string input;
  bool failed = false;
  long classes = -1;
  std::vector<std::string> flags;
  std::vector<long> levels;
  std::vector<long> pixels;
};

// The rows of the batch's summary.jsonl, read once the batch has run.
std::vector<Row> batchRows;

const Row& rowAt(int order) {
  static const Row kNone;
  if (order < 1 || order > static_cast<int>(batchRows.size())) {
    ADD_FAILURE() << "no row " << order;
    return kNone;
  }
  return batchRows[static_cast<std::size_t>(order - 1)];
}

// 'F' (failed), 'A' (flagged) or 'C' (clean) for every row of "order,order,...".
std::string statesOf(const std::string& orders) {
  std::string out;
  std::istringstream list(orders);
  for (std::string n; std::getline(list, n, ',');) {
    const Row& r = rowAt(std::stoi(n));
    out += r.failed ? 'F' : r.flags.empty() ? 'C' : 'A';
  }
  return out;
}

class GalleryInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::filesystem::path in = dir_->path() / "in";
    std::filesystem::create_directory(in);
    const std::string sample = readFile(HISTSEG_SAMPLE_IMAGE);
    writeFile((in / "sample.txt").string(), sample);
    writeFile((in / kEvilName).string(), sample);
    writeFile((in / "const.pgm").string(), pgm(170, 170, [](int, int) { return 120; }));
    writeFile((in / "ramp.pgm").string(), pgm(170, 170, [](int x, int) { return x * 255 / 169; }));
    writeFile((in / "tiny.pgm").string(),
              pgm(40, 40, [](int x, int y) { return (x * 37 + y * 91) % 256; }));
    writeFile((in / "broken.png").string(), "not an image at all");
    // The grid's histogram, under which the tiny image is blown up to the grid, more
    // than twice: a row of each flag. (The 170 x 170 images are the grid either way.)
    const std::string command = "cd " + shellQuoted(dir_->dirText()) + " && " +
                                shellQuoted(HISTSEG_BATCH_EXE) +
                                " -q -j 2 --histogram grid --report --gallery -o out in "
                                "in/missing.pgm >run.out 2>&1";
    runStatus_ = std::system(command.c_str());
    writeFile(dir_->file("out/harness.html"), kHarness);
    std::istringstream lines(readFile(dir_->file("out/summary.jsonl")));
    std::string line;
    while (std::getline(lines, line)) {
      const json j = json::parse(line);
      Row row;
      row.order = static_cast<int>(batchRows.size()) + 1;
      row.input = j["input"];
      row.failed = j["status"] != "ok";
      if (!row.failed) row.classes = j["classes"];
      row.flags = j["flags"].get<std::vector<std::string>>();
      row.levels = j["levels"].get<std::vector<long>>();
      row.pixels = j["pixels"].get<std::vector<long>>();
      batchRows.push_back(row);
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string url(const std::string& query) {
    return "file://" + dir_->file("out/harness.html") + "?" + query;
  }

  // What the harness wrote, by the first word of each line (several lines of one
  // word kept in order).
  static std::multimap<std::string, std::string> harnessLines(const std::string& query) {
    TempDir profile;
    const std::string dom = dir_->file("dom-" + query + ".html");
    const int status = runChromium("--dump-dom", url(query), dom, dom + ".log",
                                   profile.path().string());
    EXPECT_EQ(status, 0) << readFile(dom + ".log");
    const std::string text = readFile(dom);
    std::multimap<std::string, std::string> out;
    const std::size_t start = text.find("<pre id=\"result\">");
    const std::size_t end = text.find("</pre>", start);
    if (start == std::string::npos || end == std::string::npos) return out;
    std::istringstream lines(text.substr(start + 17, end - start - 17));
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t space = line.find(' ');
      out.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return out;
  }

  static std::string one(const std::multimap<std::string, std::string>& lines,
                         const std::string& key) {
    const auto it = lines.find(key);
    return it == lines.end() ? "(missing)" : it->second;
  }

  // The rows that pass `keep`, failed ones first, then ordered by `less` (input
  // order on ties), as the page must list them: "order,order,...".
  template <class Keep, class Less>
  static std::string expected(Keep keep, Less less) {
    std::vector<Row> shown;
    for (const Row& r : batchRows) {
      if (keep(r)) shown.push_back(r);
    }
    std::stable_sort(shown.begin(), shown.end(), [&](const Row& a, const Row& b) {
      if (a.failed != b.failed) return a.failed;
      return less(a, b);
    });
    std::string out;
    for (const Row& r : shown) out += (out.empty() ? "" : ",") + std::to_string(r.order);
    return out;
  }

  static const Row& rowNamed(const std::string& file) {
    for (const Row& r : batchRows) {
      if (r.input == "in/" + file) return r;
    }
    ADD_FAILURE() << "no row for " << file;
    return batchRows.front();
  }

  static TempDir* dir_;
  static int runStatus_;
};
TempDir* GalleryInBrowser::dir_ = nullptr;
int GalleryInBrowser::runStatus_ = -1;

const auto kAll = [](const Row&) { return true; };
const auto kByOrder = [](const Row& a, const Row& b) { return a.order < b.order; };
const auto kClassesUp = [](const Row& a, const Row& b) { return a.classes < b.classes; };
const auto kClassesDown = [](const Row& a, const Row& b) { return a.classes > b.classes; };

bool hasFlag(const Row& r, const std::string& flag) {
  return std::find(r.flags.begin(), r.flags.end(), flag) != r.flags.end();
}

TEST_F(GalleryInBrowser, TheBatchHoldsEveryKindOfRow) {
  // The run fails (two inputs do); the gallery is written all the same.
  ASSERT_EQ(runStatus_ >> 8, 1) << readFile(dir_->file("run.out"));
  ASSERT_EQ(batchRows.size(), 7u);
  EXPECT_TRUE(rowNamed("broken.png").failed);
  EXPECT_TRUE(rowNamed("missing.pgm").failed);
  // What each image was made to show.
  EXPECT_EQ(rowNamed("sample.txt").flags, std::vector<std::string>{});
  EXPECT_TRUE(hasFlag(rowNamed("const.pgm"), "dominant_class"));
  EXPECT_TRUE(hasFlag(rowNamed("ramp.pgm"), "no_peak"));
  EXPECT_TRUE(hasFlag(rowNamed("tiny.pgm"), "resampled"));
}

TEST_F(GalleryInBrowser, ClickedHeadersAndFiltersShowTheRowsExpected) {
  const auto lines = harnessLines("filtered");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(one(lines, "initial"), expected(kAll, kByOrder));
  EXPECT_EQ(one(lines, "classes-up"), expected(kAll, kClassesUp));
  const auto byInput = [](const Row& a, const Row& b) { return a.input < b.input; };
  const auto byInputDown = [](const Row& a, const Row& b) { return a.input > b.input; };
  EXPECT_EQ(one(lines, "input-up"), expected(kAll, byInput));
  EXPECT_EQ(one(lines, "input-down"), expected(kAll, byInputDown));
  EXPECT_EQ(one(lines, "classes-down"), expected(kAll, kClassesDown));
  EXPECT_EQ(one(lines, "sorted"), "descending");
  for (const char* flag : {"no_peak", "dominant_class", "resampled", "fit_error"}) {
    const auto keep = [&](const Row& r) { return hasFlag(r, flag); };
    EXPECT_EQ(one(lines, std::string("flag-") + flag), expected(keep, kClassesDown)) << flag;
  }
  EXPECT_EQ(one(lines, "flag-none"),
            expected([](const Row& r) { return !r.failed && r.flags.empty(); }, kClassesDown));
  EXPECT_EQ(one(lines, "flag-any"),
            expected([](const Row& r) { return !r.flags.empty(); }, kClassesDown));
  EXPECT_EQ(one(lines, "status-error"), expected([](const Row& r) { return r.failed; }, kClassesDown));
  EXPECT_EQ(one(lines, "status-ok"), expected([](const Row& r) { return !r.failed; }, kClassesDown));
  const auto noPeak = [](const Row& r) { return hasFlag(r, "no_peak"); };
  EXPECT_EQ(one(lines, "ok-no_peak"), expected(noPeak, kClassesDown));
  EXPECT_EQ(one(lines, "final"), expected(noPeak, kClassesDown));
  const long noPeakRows = std::count_if(batchRows.begin(), batchRows.end(), noPeak);
  EXPECT_EQ(one(lines, "counter"),
            std::to_string(noPeakRows) + " of " + std::to_string(batchRows.size()) + " shown");

  // Both thumbnails of every analysed image loaded; a failed row has none.
  for (auto [it, end] = lines.equal_range("row"); it != end; ++it) {
    std::istringstream words(it->second);
    int order = 0;
    std::string visibility;
    int images = -1;
    words >> order >> visibility >> images;
    ASSERT_GE(order, 1);
    ASSERT_LE(order, static_cast<int>(batchRows.size()));
    const Row& row = batchRows[static_cast<std::size_t>(order - 1)];
    EXPECT_EQ(images, row.failed ? 0 : 2) << row.input;
    for (std::string state; words >> state;) EXPECT_EQ(state, "loaded") << row.input;
  }
  // The name that is markup shows as text, and its handler never ran.
  EXPECT_EQ(one(lines, "evil-text"),
            "in%2F%3Cimg%20src%3Dx%20onerror%3Dtop.pwned%3D1%3E.txt");
  EXPECT_EQ(one(lines, "pwned"), "undefined undefined");
}

std::uint32_t rgbOf(const char* css) {
  return static_cast<std::uint32_t>(std::stoul(std::string(css + 1), nullptr, 16));
}

std::uint32_t rgbOf(const histseg::report::Rgb& c) {
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// The row markers on a screenshot, top to bottom, as 'F' (failed), 'A' (flagged),
// 'C' (clean), read down the pixel column that crosses the most marker pixels.
std::string markersOf(const histseg::testing::DecodedPng& png) {
  const std::map<std::uint32_t, char> kinds = {{rgbOf(histseg::batch::kFailedColour), 'F'},
                                               {rgbOf(histseg::batch::kFlaggedColour), 'A'},
                                               {rgbOf(histseg::batch::kCleanColour), 'C'}};
  int bestX = -1, best = 0;
  for (int x = 0; x < std::min(png.width, 80); ++x) {
    int count = 0;
    for (int y = 0; y < png.height; ++y) count += kinds.count(png.at(x, y)) != 0 ? 1 : 0;
    if (count > best) {
      best = count;
      bestX = x;
    }
  }
  std::string out;
  char previous = 0;
  for (int y = 0; bestX >= 0 && y < png.height; ++y) {
    const auto it = kinds.find(png.at(bestX, y));
    const char kind = it == kinds.end() ? 0 : it->second;
    // A band of at least a few pixels, so that antialiased edges count for nothing.
    if (kind != 0 && kind != previous) {
      int run = 0;
      while (y + run < png.height && png.at(bestX, y + run) == it->first) ++run;
      if (run >= 20) out += kind;
    }
    previous = kind;
  }
  return out;
}

TEST_F(GalleryInBrowser, ScreenshotsShowTheRowsOfTheClickedPage) {
  for (const std::string query : {"sorted", "filtered"}) {
    SCOPED_TRACE(query);
    const auto lines = harnessLines(query);
    TempDir profile;
    const std::string shot = dir_->file("shot-" + query + ".png");
    ASSERT_EQ(runChromium("--screenshot=" + shot, url(query), shot + ".out", shot + ".log",
                          profile.path().string()),
              0)
        << readFile(shot + ".log");
    const auto png = decodePng(readFile(shot));
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, kWindowWidth);

    // The markers, read off the picture, are those of the rows the page must show.
    const std::string want = query == "sorted"
                                 ? expected(kAll, kClassesDown)
                                 : expected([](const Row& r) { return hasFlag(r, "no_peak"); },
                                            kClassesDown);
    const std::string states = statesOf(want);
    EXPECT_EQ(markersOf(png), states);
    const std::map<char, std::uint32_t> markerColour = {
        {'F', rgbOf(histseg::batch::kFailedColour)},
        {'A', rgbOf(histseg::batch::kFlaggedColour)},
        {'C', rgbOf(histseg::batch::kCleanColour)}};
    int marks = 0;
    for (auto [it, end] = lines.equal_range("mark"); it != end; ++it) {
      std::istringstream words(it->second);
      int order = 0, x = 0, y = 0, w = 0, h = 0;
      words >> order >> x >> y >> w >> h;
      ASSERT_LT(x + w / 2, png.width);
      ASSERT_LT(y + h / 2, png.height);
      EXPECT_EQ(png.at(x + w / 2, y + h / 2), markerColour.at(statesOf(std::to_string(order))[0]))
          << rowAt(order).input;
      ++marks;
    }
    EXPECT_EQ(marks, static_cast<int>(states.size()));

    // Each marker where the page put it, in its colour; each class map shown in the
    // class colours, the one-class image in its single colour throughout.
    std::set<std::uint32_t> palette = {rgbOf(histseg::report::kNoClassColour)};
    for (const auto& c : histseg::report::kClassColours) palette.insert(rgbOf(c));
    int maps = 0;
    for (auto [it, end] = lines.equal_range("map"); it != end; ++it) {
      std::istringstream words(it->second);
      int order = 0, x = 0, y = 0, w = 0, h = 0;
      words >> order >> x >> y >> w >> h;
      ASSERT_GT(w, 10);
      ASSERT_LE(x + w, png.width);
      ASSERT_LE(y + h, png.height);
      const Row& row = rowAt(order);
      std::set<std::uint32_t> seen;
      for (int dy = h / 4; dy < 3 * h / 4; dy += 3) {
        for (int dx = w / 4; dx < 3 * w / 4; dx += 3) seen.insert(png.at(x + dx, y + dy));
      }
      for (const std::uint32_t c : seen) {
        EXPECT_EQ(palette.count(c), 1u) << row.input << std::hex << " shows " << c;
      }
      if (row.input == "in/const.pgm") {
        std::size_t full = 0;
        for (std::size_t i = 0; i < row.pixels.size(); ++i) {
          if (row.pixels[i] == 28900) full = i;
        }
        EXPECT_EQ(seen, std::set<std::uint32_t>{rgbOf(histseg::report::classColour(
                            static_cast<std::int32_t>(row.levels[full])))});
      }
      ++maps;
    }
    EXPECT_EQ(maps, static_cast<int>(states.size() - std::count(states.begin(), states.end(), 'F')));
  }
}

// The value of `condition` (a script expression) once it holds, polled in the page
// every 50 ms for at most 30 s (a guard, not a measure); false when it never did.
std::string until(const std::string& condition) {
  return "new Promise(function (resolve) { var t0 = Date.now(); (function poll() {"
         " var v = (" + condition + "); if (v || Date.now() - t0 > 30000) resolve(v);"
         " else setTimeout(poll, 50); })(); })";
}

// The thumbnails of a page longer than the first screenful, in a browser running in
// real time: rows further down get theirs only once they come near the view, after a
// real click on a header puts them at the top or the mouse wheel scrolls to them.
TEST(LongGalleryInBrowser, ThumbnailsFarDownLoadWhenTheyComeIntoView) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "in");
  const std::string sample = readFile(HISTSEG_SAMPLE_IMAGE);
  constexpr int kRows = 60;
  for (int i = 0; i < kRows; ++i) writeFile(dir.file("in/s" + std::to_string(100 + i) + ".txt"), sample);
  const std::string command = "cd " + shellQuoted(dir.dirText()) + " && " +
                              shellQuoted(HISTSEG_BATCH_EXE) + " -q --gallery -o out in >run.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(dir.file("run.out"));

  TempDir profile;
  histseg::testing::DevtoolsBrowser browser(chromium, profile.path().string());
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.openPage(1400, 800)) << browser.error();
  ASSERT_TRUE(browser.navigate("file://" + dir.file("out/index.html"))) << browser.error();

  // "order:loaded/all" of the thumbnails of the row shown at `index` (from the top;
  // -1 the last, -2 the one before).
  const auto rowState = [&](int index) {
    const std::string i = std::to_string(index);
    return "(function () { var rows = document.querySelectorAll('#rows > [data-order]');"
           " var r = rows[" + i + " < 0 ? rows.length + " + i + " : " + i + "];"
           " var imgs = r.querySelectorAll('img');"
           " var n = Array.prototype.filter.call(imgs, function (i) {"
           " return i.complete && i.naturalWidth > 0; }).length;"
           " return r.dataset.order + ':' + n + '/' + imgs.length; })()";
  };
  const auto waitLoaded = [&](int index) {
    return browser.evaluate(until(rowState(index) + ".endsWith(':2/2') && " + rowState(index)));
  };
  EXPECT_EQ(waitLoaded(0), "1:2/2") << browser.error();
  // Far below the view the row's thumbnails are not even named yet.
  EXPECT_EQ(browser.evaluate(rowState(-1)), std::to_string(kRows) + ":0/2");
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('#rows > [data-order]')[" +
                             std::to_string(kRows - 1) + "].querySelectorAll('img[data-src]').length"),
            2);

  // A real click on the "#" header (the order shown): the order reverses, and the
  // row now on top gets its thumbnails; a second click turns it back.
  const json box = browser.evaluate(
      "(function () { var r = document.querySelector('#gallery .head button[data-key=\"order\"]')"
      ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  ASSERT_TRUE(box.is_array()) << browser.error();
  ASSERT_TRUE(browser.click(box[0], box[1])) << browser.error();
  EXPECT_EQ(browser.evaluate("document.querySelector('#gallery .head [aria-sort]').getAttribute('aria-sort')"),
            "descending");
  EXPECT_EQ(waitLoaded(0), std::to_string(kRows) + ":2/2") << browser.error();
  ASSERT_TRUE(browser.click(box[0], box[1])) << browser.error();
  EXPECT_EQ(browser.evaluate(rowState(0)), "1:2/2");

  // The wheel, turned until the page ends: a row in the middle, never near the view
  // so far, gets its thumbnails on the way.
  EXPECT_EQ(browser.evaluate(rowState(35)), "36:0/2");
  for (int turn = 0; turn < 40; ++turn) {
    ASSERT_TRUE(browser.wheel(700, 400, 1200)) << browser.error();
    if (browser.evaluate(until("window.scrollY > 0") + ".then(function () { return "
                         "window.innerHeight + window.scrollY >= "
                         "document.documentElement.scrollHeight - 2; })") == true) {
      break;
    }
  }
  EXPECT_EQ(waitLoaded(35), "36:2/2") << browser.error();
  EXPECT_EQ(waitLoaded(-1), std::to_string(kRows) + ":2/2") << browser.error();

  // And the screen shows them: the last rows' markers and their class maps.
  const auto png = decodePng(browser.screenshot());
  ASSERT_TRUE(png.ok) << png.error;
  const std::string markers = markersOf(png);
  EXPECT_GE(markers.size(), 5u);
  EXPECT_EQ(markers, std::string(markers.size(), 'C'));
  std::set<std::uint32_t> colours;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) colours.insert(png.at(x, y));
  }
  int palette = 0;
  for (const auto& c : histseg::report::kClassColours) palette += colours.count(rgbOf(c)) != 0;
  EXPECT_GE(palette, 5);
}

// The report's objects section in a real browser: the picture decodes at its size
// and shows at three times it (inside its frame), holds outlines in class colours, and the table has a
// row per class of the summary and the total.
TEST(ObjectsReportInBrowser, ThePictureDecodesAndTheTableHasItsRows) {
  TempDir dir;
  writeFile(dir.file("sample.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  const std::string command = "cd " + shellQuoted(dir.dirText()) + " && " +
                              shellQuoted(HISTSEG_BATCH_EXE) +
                              " -q --objects auto --report -o out sample.txt >run.out 2>&1";
  if (std::system(command.c_str()) != 0) {
    const std::string out = readFile(dir.file("run.out"));
    if (out.find("no objects") != std::string::npos) GTEST_SKIP() << "built without the objects library";
    FAIL() << out;
  }
  const json row = json::parse(readFile(dir.file("out/summary.jsonl")));
  const std::size_t classes = row["object_levels"].size();
  ASSERT_GT(classes, 0u);

  TempDir profile;
  histseg::testing::DevtoolsBrowser browser(chromium, profile.path().string());
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.openPage(1400, 1400)) << browser.error();
  ASSERT_TRUE(browser.navigate("file://" + dir.file("out/sample/report.html"))) << browser.error();
  const json image = browser.evaluate(until(
      "(function () { var i = document.getElementById('objects-image');"
      " if (!i || !i.complete || i.naturalWidth === 0) return null;"
      " return [i.naturalWidth, i.naturalHeight, i.clientWidth, i.clientHeight]; })()"));
  EXPECT_EQ(image, json({170, 170, 510, 510})) << browser.error();
  // The pixels as the browser decoded them: how many are not gray.
  const json coloured = browser.evaluate(
      "(function () { var i = document.getElementById('objects-image');"
      " var c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;"
      " var g = c.getContext('2d'); g.drawImage(i, 0, 0);"
      " var p = g.getImageData(0, 0, c.width, c.height).data, n = 0;"
      " for (var k = 0; k < p.length; k += 4) if (p[k] !== p[k + 1] || p[k + 1] !== p[k + 2]) n++;"
      " return n; })()");
  ASSERT_TRUE(coloured.is_number()) << browser.error();
  EXPECT_GT(coloured.get<long>(), 1000);
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('#objects-table tr').length"),
            json(classes + 2));  // the header, a row per class, the total
  EXPECT_EQ(browser.evaluate("document.querySelector('figcaption a[href=\"objects.png\"]') !== null"),
            json(true));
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
