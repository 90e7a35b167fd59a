// histseg-batch --objects ... --report: the report's objects section on drawn scenes
// whose answer is known. The table per class against hand counts, summary.csv and
// objects.csv; objects.png against the labels (outlines on the objects' boundary
// pixels in their class colours, gray everywhere else, nothing for dropped objects);
// a large image's picture scaled within the bound; the rest of the page unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
#include "report/palette.hpp"

namespace histseg::batch {
namespace {

using nlohmann::json;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

// Grays of the scenes and the classes the limits 80,180 give them: 1..80 level 25,
// 81..180 level 50, 181..255 level 75 (the background: most pixels).
constexpr int kDark = 40;     // level 25
constexpr int kMiddle = 130;  // level 50
constexpr int kLight = 220;   // level 75

struct Disc {
  int x, y, r, gray;
};

bool inDisc(int x, int y, const Disc& d) {
  return (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r;
}

// A 300 x 200 scene: two dark discs, three middle ones (one cut by the left edge), and
// a dark 2 x 2 speck under the default min-area of 10.
const std::vector<Disc> kScene = {{50, 50, 20, kDark},    {150, 60, 12, kDark},
                                  {230, 120, 25, kMiddle}, {0, 150, 15, kMiddle},
                                  {100, 150, 10, kMiddle}};
constexpr int kSpeckX = 120, kSpeckY = 170;

int sceneGray(int x, int y) {
  if (x >= kSpeckX && x < kSpeckX + 2 && y >= kSpeckY && y < kSpeckY + 2) return kDark;
  for (const Disc& d : kScene) {
    if (inDisc(x, y, d)) return d.gray;
  }
  return kLight;
}

long discArea(const Disc& d, int width, int height) {
  long n = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) n += inDisc(x, y, d) ? 1 : 0;
  }
  return n;
}

double medianOf(std::vector<long> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 == 1 ? static_cast<double>(v[h]) : (v[h - 1] + v[h]) / 2.0;
}

struct ClassFigures {
  long count = 0;
  double median = std::nan("");
  long border = 0;
};

bool sameMedian(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The rows of the report's objects table by level (the total under level 0), with the
// µm² column when there is one.
std::map<int, std::pair<ClassFigures, std::string>> reportTable(const std::string& html) {
  std::map<int, std::pair<ClassFigures, std::string>> rows;
  const std::size_t start = html.find("<table id=\"objects-table\">");
  if (start == std::string::npos) return rows;
  const std::string table = html.substr(start, html.find("</table>", start) - start);
  const std::regex row(
      "<tr><td(?: class=\"text\" colspan=\"2\")?>([^<]*)</td>(?:<td class=\"text\"><span[^>]*></span></td>)?"
      "<td>(\\d+)</td><td>([^<]+)</td>(?:<td>([^<]+)</td>)?<td>(\\d+)</td></tr>");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int level = m[1] == "all classes" ? 0 : std::stoi(m[1]);
    ClassFigures f;
    f.count = std::stol(m[2]);
    f.median = m[3] == "–" ? std::nan("") : std::stod(m[3]);
    f.border = std::stol(m[5]);
    rows[level] = {f, m[4]};
  }
  return rows;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, by)) out.push_back(field);
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

// objects.csv's rows as fields.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) rows.push_back(split(line, ','));
  return rows;
}

// The figures per class that objects.csv gives (level, area and border columns), the
// total under level 0.
std::map<int, ClassFigures> figuresOfCsv(const std::vector<std::vector<std::string>>& rows) {
  std::map<int, std::vector<long>> areas;
  std::map<int, ClassFigures> out;
  for (const auto& r : rows) {
    for (const int level : {std::stoi(r[1]), 0}) {
      areas[level].push_back(std::stol(r[2]));
      out[level].border += r[14] == "1" ? 1 : 0;
    }
  }
  for (auto& [level, f] : out) {
    f.count = static_cast<long>(areas[level].size());
    f.median = medianOf(areas[level]);
  }
  return out;
}

std::uint32_t rgb(const report::Rgb& c) {
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// A picture's pixels as 0xRRGGBB.
std::vector<std::uint32_t> rgbPixels(const vips::VImage& image) {
  const std::vector<int> bytes = pixelsOf(image);
  std::vector<std::uint32_t> out(bytes.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint32_t>(bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2]);
  }
  return out;
}

std::vector<std::uint32_t> labelsOf(const std::string& file) {
  const vips::VImage labels = vips::VImage::new_from_file(file.c_str());
  std::size_t bytes = 0;
  void* memory = labels.write_to_memory(&bytes);
  std::vector<std::uint32_t> ids(bytes / 4);
  std::memcpy(ids.data(), memory, bytes);
  g_free(memory);
  return ids;
}

struct ReportCase {
  const char* name;
  std::vector<std::string> args;
  std::map<int, ClassFigures> want;  // by hand; level 0 the total
  bool pixelSize;
};

class ObjectsReport : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HISTSEG_BATCH_OBJECTS
    GTEST_SKIP() << "built without the objects library";
#endif
    makeImage<std::uint8_t>(300, 200, 1, [](int x, int y, int) { return sceneGray(x, y); })
        .pngsave(dir_.file("scene.png").c_str());
    writeFile(dir_.file("limits.txt"), "80,180");
  }

  // Runs the batch on scene.png into `out`; false (and the test skipped) when the
  // build has no report.
  bool run(const std::string& out, std::vector<std::string> args) {
    std::vector<std::string> all = {"-q", "--limits-from", "limits.txt", "-o", out};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("scene.png");
    const auto r = runTool(kBatch, all, dir_.path());
    if (r.status == 2 && r.err.find("no report") != std::string::npos) return false;
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }

  TempDir dir_;
};

TEST_F(ObjectsReport, TheTableHasTheKnownCountsPerClassAndTheFiguresOfTheSummaryAndObjectsCsv) {
  const long a0 = discArea(kScene[0], 300, 200), a1 = discArea(kScene[1], 300, 200);
  const long a2 = discArea(kScene[2], 300, 200), a3 = discArea(kScene[3], 300, 200);
  const long a4 = discArea(kScene[4], 300, 200);
  ASSERT_EQ(a0, 1257);  // the lattice points of a disc of radius 20
  const ReportCase cases[] = {
      {"auto",
       {"--objects", "auto", "--report"},
       {{25, {2, medianOf({a0, a1}), 0}},
        {50, {3, medianOf({a2, a3, a4}), 1}},
        {0, {5, medianOf({a0, a1, a2, a3, a4}), 1}}},
       false},
      {"drop-border, pixel size",
       {"--objects", "auto", "--drop-border", "--pixel-size", "0.5", "--report"},
       {{25, {2, medianOf({a0, a1}), 0}},
        {50, {2, medianOf({a2, a4}), 0}},
        {0, {4, medianOf({a0, a1, a2, a4}), 0}}},
       true},
      {"the speck kept",
       {"--objects", "25,50", "--min-area", "0", "--report"},
       {{25, {3, medianOf({a0, a1, 4}), 0}},
        {50, {3, medianOf({a2, a3, a4}), 1}},
        {0, {6, medianOf({a0, a1, 4, a2, a3, a4}), 1}}},
       false},
      {"one class",
       {"--objects", "50", "--report"},
       {{50, {3, medianOf({a2, a3, a4}), 1}}, {0, {3, medianOf({a2, a3, a4}), 1}}},
       false},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("out-") + std::to_string(&c - cases);
    if (!run(out, c.args)) GTEST_SKIP() << "built without the report";
    const std::string folder = dir_.file(out + "/scene/");
    const auto table = reportTable(readFile(folder + "report.html"));
    ASSERT_EQ(table.size(), c.want.size());
    for (const auto& [level, want] : c.want) {
      ASSERT_TRUE(table.count(level)) << level;
      const ClassFigures& got = table.at(level).first;
      EXPECT_EQ(got.count, want.count) << level;
      EXPECT_TRUE(sameMedian(got.median, want.median)) << level << ": " << got.median;
      EXPECT_EQ(got.border, want.border) << level;
      // The µm² column: the median area times 0.25 µm² a pixel, when asked for.
      EXPECT_EQ(table.at(level).second.empty(), !c.pixelSize) << level;
      if (c.pixelSize) {
        EXPECT_NEAR(std::stod(table.at(level).second), want.median * 0.25, 1e-4);
      }
    }
    // The same figures as objects.csv ...
    const auto csv = figuresOfCsv(csvRows(readFile(folder + "objects.csv")));
    ASSERT_EQ(csv.size(), table.size());
    for (const auto& [level, f] : csv) {
      EXPECT_EQ(table.at(level).first.count, f.count) << level;
      EXPECT_TRUE(sameMedian(table.at(level).first.median, f.median)) << level;
      EXPECT_EQ(table.at(level).first.border, f.border) << level;
    }
    // ... and as summary.csv's object columns.
    std::istringstream summary(readFile(dir_.file(out + "/summary.csv")));
    std::string header, line;
    std::getline(summary, header);
    std::getline(summary, line);
    const std::vector<std::string> names = split(header, ','), fields = split(line, ',');
    ASSERT_EQ(names.size(), fields.size());
    std::map<std::string, std::vector<std::string>> column;
    for (std::size_t i = 0; i < names.size(); ++i) column[names[i]] = split(fields[i], ';');
    const auto& levels = column["object_levels"];
    ASSERT_EQ(levels.size() + 1, table.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const int level = std::stoi(levels[i]);
      ASSERT_TRUE(table.count(level)) << level;
      EXPECT_EQ(std::stol(column["object_counts"][i]), table.at(level).first.count);
      EXPECT_EQ(std::stod(column["median_areas"][i]), table.at(level).first.median);
    }
  }
}

TEST_F(ObjectsReport, ThePictureOutlinesTheKeptObjectsInTheirClassColoursOverTheGray) {
  struct PictureCase {
    const char* name;
    std::vector<std::string> args;
    bool borderDiscShown;
  };
  const PictureCase cases[] = {
      {"border objects kept", {"--objects", "auto", "--report"}, true},
      {"border objects dropped", {"--objects", "auto", "--drop-border", "--report"}, false},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("pic-") + std::to_string(&c - cases);
    if (!run(out, c.args)) GTEST_SKIP() << "built without the report";
    const std::string folder = dir_.file(out + "/scene/");
    const std::string page = readFile(folder + "report.html");
    EXPECT_NE(page.find("<a href=\"objects.png\">objects.png</a>"), std::string::npos);
    EXPECT_NE(page.find("<img id=\"objects-image\" src=\"data:image/png;base64,"), std::string::npos);
    const json manifest = json::parse(readFile(folder + "manifest.json"));
    EXPECT_TRUE(manifest["files"].contains("objects.png"));

    const vips::VImage picture = vips::VImage::new_from_file((folder + "objects.png").c_str());
    ASSERT_EQ(picture.width(), 300);  // the image's own size: within the bound
    ASSERT_EQ(picture.height(), 200);
    ASSERT_EQ(picture.bands(), 3);
    const std::vector<std::uint32_t> pixels = rgbPixels(picture);
    const std::vector<std::uint32_t> labels = labelsOf(folder + "labels.tif");
    const auto rows = csvRows(readFile(folder + "objects.csv"));
    ASSERT_EQ(labels.size(), pixels.size());
    const auto label = [&](int x, int y) {
      return x < 0 || y < 0 || x >= 300 || y >= 200 ? 0u : labels[static_cast<std::size_t>(y * 300 + x)];
    };
    long wrong = 0, outlined = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 300; ++x) {
        const std::uint32_t id = label(x, y);
        const bool boundary = id != 0 && (label(x - 1, y) != id || label(x + 1, y) != id ||
                                          label(x, y - 1) != id || label(x, y + 1) != id);
        const auto g = static_cast<std::uint32_t>(sceneGray(x, y));
        const std::uint32_t want =
            boundary ? rgb(report::classColour(std::stoi(rows.at(id - 1)[1]))) : (g << 16 | g << 8 | g);
        wrong += pixels[static_cast<std::size_t>(y * 300 + x)] != want ? 1 : 0;
        outlined += boundary ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(outlined, 0);
    // By the scene itself: the rim of the first disc is black (level 25), the rim of
    // the third orange (level 50), their centres and the dropped speck gray.
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 300 + x)]; };
    const std::uint32_t dark = kDark << 16 | kDark << 8 | kDark;
    const std::uint32_t middle = kMiddle << 16 | kMiddle << 8 | kMiddle;
    EXPECT_EQ(at(30, 50), 0x000000u);  // x = 50 - 20
    EXPECT_EQ(at(50, 50), dark);
    EXPECT_EQ(at(255, 120), 0xE69F00u);  // x = 230 + 25
    EXPECT_EQ(at(230, 120), middle);
    for (int y = kSpeckY; y < kSpeckY + 2; ++y) {
      for (int x = kSpeckX; x < kSpeckX + 2; ++x) EXPECT_EQ(at(x, y), dark);
    }
    // The disc cut by the left edge: outlined along the edge too, or not at all.
    EXPECT_EQ(at(0, 150), c.borderDiscShown ? 0xE69F00u : middle);
    EXPECT_EQ(at(15, 150), c.borderDiscShown ? 0xE69F00u : middle);
  }
}

TEST_F(ObjectsReport, ALargeImageGetsItsPictureScaledWithinTheBound) {
  // 2100 x 600: the picture 1024 x 293 (600 * 1024 / 2100 = 292.6).
  const Disc dark{500, 300, 120, kDark}, middle{1500, 300, 200, kMiddle};
  makeImage<std::uint8_t>(2100, 600, 1, [&](int x, int y, int) {
    return inDisc(x, y, dark) ? kDark : inDisc(x, y, middle) ? kMiddle : kLight;
  }).pngsave(dir_.file("scene.png").c_str());
  if (!run("out", {"--objects", "auto", "--report"})) GTEST_SKIP() << "built without the report";
  const std::string folder = dir_.file("out/scene/");
  const vips::VImage picture = vips::VImage::new_from_file((folder + "objects.png").c_str());
  ASSERT_EQ(picture.width(), 1024);
  ASSERT_EQ(picture.height(), 293);
  const std::string page = readFile(folder + "report.html");
  EXPECT_NE(page.find("width=\"1024\" height=\"293\" alt=\"the objects outlined"), std::string::npos);
  EXPECT_NE(page.find("the image, 2100 × 600 pixels, scaled down to 1024 × 293"), std::string::npos);

  const std::vector<std::uint32_t> pixels = rgbPixels(picture);
  const auto at = [&](double x, double y) {
    return pixels[static_cast<std::size_t>(std::lround(y)) * 1024 + static_cast<std::size_t>(std::lround(x))];
  };
  const double s = 1024.0 / 2100;
  // A row through both centres: each disc's outline crossed twice, in its colour,
  // and only grays between.
  std::vector<std::uint32_t> colours;
  const int row = static_cast<int>(std::lround(300 * s));
  for (int x = 0; x < 1024; ++x) {
    const std::uint32_t p = pixels[static_cast<std::size_t>(row * 1024 + x)];
    const bool gray = (p >> 16) == (p & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF) && p != 0;
    if (!gray) colours.push_back(p);
  }
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0x000000, 0x000000, 0xE69F00, 0xE69F00}));
  // The centres keep their gray.
  const std::uint32_t darkGray = kDark << 16 | kDark << 8 | kDark;
  const std::uint32_t middleGray = kMiddle << 16 | kMiddle << 8 | kMiddle;
  EXPECT_EQ(at(500 * s, 300 * s), darkGray);
  EXPECT_EQ(at(1500 * s, 300 * s), middleGray);
  // The labels and objects.csv stay at the image's own size.
  EXPECT_EQ(labelsOf(folder + "labels.tif").size(), 2100u * 600u);
}

TEST_F(ObjectsReport, ATiledRunShowsThePictureAndPageOfTheWholeRun) {
  // The scene at its own size, and a 2100 x 600 one of small discs on a lattice whose
  // picture is scaled (1024 x 293), many of them across the 128-pixel tiles' edges.
  makeImage<std::uint8_t>(2100, 600, 1, [](int x, int y, int) {
    const int cx = x % 70, cy = y % 70, r = 12 + (x / 70 + y / 70) % 9;
    const int d = (cx - 35) * (cx - 35) + (cy - 35) * (cy - 35);
    return d > r * r ? kLight : (x / 70) % 3 == 0 ? kMiddle : kDark;
  }).pngsave(dir_.file("lattice.png").c_str());
  for (const char* scene : {"scene", "lattice"}) {
    SCOPED_TRACE(scene);
    if (std::string(scene) != "scene") {
      std::filesystem::copy_file(dir_.file(std::string(scene) + ".png"), dir_.file("scene.png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    // Listed levels too: a class whose grays are not all present is still present,
    // and a level the image lacks gives no object in tiles either.
    const std::pair<const char*, const char*> asked[] = {
        {"auto", "auto"}, {"25,50", "listed"}, {"250", "absent"}};
    for (const auto& [objects, kind] : asked) {
      SCOPED_TRACE(objects);
      const std::string name = std::string(scene) + "-" + kind;
      const std::string whole = "whole-" + name, tiled = "tiled-" + name;
      if (!run(whole, {"--objects", objects, "--split", "--report"})) {
        GTEST_SKIP() << "built without the report";
      }
      ASSERT_TRUE(run(tiled, {"--objects", objects, "--split", "--report", "--tile", "128",
                              "--tile-overlap", "64"}));
      for (const char* file : {"objects.png", "report.html", "objects.csv", "summary.csv"}) {
        const std::string folder = std::string(file) == "summary.csv" ? "/" : "/scene/";
        const std::string a = readFile(dir_.file(whole + folder + file));
        EXPECT_FALSE(a.empty()) << file;
        EXPECT_TRUE(a == readFile(dir_.file(tiled + folder + file))) << file;
      }
    }
  }
}

TEST_F(ObjectsReport, WithoutObjectsThePageIsThePageWithTheSectionTakenOut) {
  if (!run("plain", {"--report"})) GTEST_SKIP() << "built without the report";
  ASSERT_TRUE(run("objects", {"--report", "--objects", "auto"}));
  const std::string plain = readFile(dir_.file("plain/scene/report.html"));
  std::string with = readFile(dir_.file("objects/scene/report.html"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("plain/scene/objects.png")));
  EXPECT_EQ(plain.find("objects"), std::string::npos);
  const std::size_t start = with.find("<h2>Objects</h2>");
  ASSERT_NE(start, std::string::npos);
  const std::string end = "</table></div>";
  with.erase(start, with.find(end, start) + end.size() - start);
  EXPECT_TRUE(with == plain);
  // Without --report, no picture: the objects' files are those of --objects alone.
  ASSERT_TRUE(run("bare", {"--objects", "auto"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bare/scene/objects.png")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bare/scene/report.html")));
}

}  // namespace
}  // namespace histseg::batch
