// The flags against hand-worked bounds, and the gallery: its page for made-up rows
// (a row per input, failed ones first, names escaped, nothing fetched from a
// network), its thumbnails and their reuse on a made-up output tree, the summaries
// it reads, and the tool's gallery command and --gallery as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

#include "batch/byte_text.hpp"
#include "batch/flags.hpp"
#include "batch/gallery.hpp"
#include "batch/output_folder.hpp"
#include "json/result_json.hpp"
#include "batch/summary.hpp"
#include "batch_support.hpp"
#include "histseg/histseg.hpp"
#include "report/palette.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

using Flags = std::vector<std::string>;

// Two classes sharing the 28 900 pixels and one peaked fit over grays 0..99 with a
// peak of 100: the fit bound is then an error of 100 levels * (0.1 * 100)^2 = 10 000.
Result plainResult() {
  Result r;
  r.classes = {{1, 99, 25, 14000}, {100, 255, 50, 14900}};
  r.fits.resize(2);
  r.fits[0].lower = 0;
  r.fits[0].upper = 99;
  r.fits[0].peaked = true;
  r.fits[0].peakCount = 100;
  r.fits[0].error = 10000.0f;
  r.fits[1].lower = 99;
  r.fits[1].upper = 255;  // not peaked: its error does not count
  r.fits[1].error = 1e9f;
  return r;
}

TEST(Flags, EachBoundHeldExactly) {
  struct Case {
    const char* what;
    void (*change)(Result&);
    std::int64_t width, height;
    Flags flags;
    bool resampled = true;  // the region area-averaged to the grid
  };
  const Case cases[] = {
      {"nothing to see", [](Result&) {}, 170, 170, {}},
      {"90 % exactly is not more than 90 %",
       [](Result& r) { r.classes = {{1, 99, 25, 26010}, {100, 255, 50, 2890}}; }, 170, 170, {}},
      {"one pixel more",
       [](Result& r) { r.classes = {{1, 99, 25, 2889}, {100, 255, 50, 26011}}; }, 170, 170,
       {"dominant_class"}},
      {"no peaked interval", [](Result& r) { r.fits[0].peaked = false; }, 170, 170, {"no_peak"}},
      {"no fit at all", [](Result& r) { r.fits.clear(); }, 170, 170, {"no_peak"}},
      {"an error just above the bound", [](Result& r) { r.fits[0].error = 10001.0f; }, 170, 170,
       {"fit_error"}},
      {"a larger peak moves the bound",
       [](Result& r) {
         r.fits[0].error = 10001.0f;
         r.fits[0].peakCount = 101;
       },
       170, 170, {}},
      {"an error that is not a number",
       [](Result& r) { r.fits[0].error = std::numeric_limits<float>::quiet_NaN(); }, 170, 170,
       {"fit_error"}},
      {"down by 8 exactly", [](Result&) {}, 1360, 1360, {}},
      {"down by more than 8 on one axis", [](Result&) {}, 1361, 170, {"resampled"}},
      {"up by 2 exactly", [](Result&) {}, 85, 85, {}},
      {"up by more than 2 on one axis", [](Result&) {}, 170, 84, {"resampled"}},
      {"all at once, in their order",
       [](Result& r) {
         r.classes = {{1, 255, 25, 28900}};
         r.fits = {};
       },
       4000, 3000, {"dominant_class", "no_peak", "resampled", "empty_field"}},
      // The whole image's histogram counts every pixel where it is: nothing resampled.
      {"a large region counted whole", [](Result&) {}, 4000, 3000, {}, false},
      {"a small region counted whole", [](Result&) {}, 60, 40, {}, false},
      {"99 % in one class is an empty field",
       [](Result& r) { r.classes = {{1, 99, 25, 289}, {100, 255, 50, 28611}}; }, 170, 170,
       {"dominant_class", "empty_field"}},
      {"one pixel less is not",
       [](Result& r) { r.classes = {{1, 99, 25, 290}, {100, 255, 50, 28610}}; }, 170, 170,
       {"dominant_class"}},
  };
  for (const Case& c : cases) {
    Result r = plainResult();
    c.change(r);
    EXPECT_EQ(flagsOf(r, c.width, c.height, c.resampled), c.flags) << c.what;
    // The same from the folder's result.json, as the gallery reads an older row; a
    // document without "resampled" is taken by its region.
    json doc = ::histseg::json::resultToJson(r);
    doc["source"] = {
        {"region", {{"left", 0}, {"top", 0}, {"width", c.width}, {"height", c.height}}},
        {"resampled", c.resampled}};
    const auto fromDocument = flagsOfDocument(doc);
    ASSERT_TRUE(fromDocument.has_value()) << c.what;
    EXPECT_EQ(*fromDocument, c.flags) << c.what;
    if (c.resampled) {
      doc["source"].erase("resampled");
      EXPECT_EQ(flagsOfDocument(doc).value(), c.flags) << c.what;
    }
  }
  // A document that is no result gives no flags rather than wrong ones; made-up
  // figures of any size or type never overflow or throw.
  EXPECT_FALSE(flagsOfDocument(json::parse(R"({"classes": []})")).has_value());
  EXPECT_FALSE(flagsOfDocument(json::array()).has_value());
  const json odd = json::parse(R"({"classes": [{"pixels": 9223372036854775807}, {"pixels": "x"}],
    "fits": [{"peaked": "yes"}, {"peaked": true, "lower": -9223372036854775807,
              "upper": 9223372036854775807, "peak_count": 1, "error": 1}]})");
  EXPECT_EQ(flagsOfDocument(odd).value(), (Flags{"dominant_class", "empty_field"}));
}

// Under other limits than the analysis's, the field is judged by their classes, in
// the summary row as from result.json's record of them.
TEST(Flags, AnEmptyFieldByTheLimitsApplied) {
  const Result r = plainResult();
  const std::vector<LevelClass> applied = {{1, 180, 25, 10}, {181, 255, 50, 990}};
  EXPECT_EQ(flagsOf(r, 170, 170, false, &applied), Flags{"empty_field"});
  EXPECT_EQ(flagsOf(r, 170, 170, false), Flags{});
  for (const char* key : {"limits_refined", "limits_from"}) {
    json doc = ::histseg::json::resultToJson(r);
    json classes = json::array();
    for (const LevelClass& c : applied) classes.push_back({{"pixels", c.pixels}});
    doc["source"] = {{key, {{"classes", classes}}}};
    EXPECT_EQ(flagsOfDocument(doc).value(), Flags{"empty_field"}) << key;
  }
}

// ---- the page --------------------------------------------------------------------

GalleryEntry okEntry(const std::string& input, const std::string& folder, const Flags& flags) {
  Result r = plainResult();
  GalleryEntry e;
  e.row = toJson(okRow(input, folder, 170, 170, r));
  e.row["flags"] = flags;
  e.folder = folder;
  e.flags = flags;
  e.flagsKnown = true;
  e.imageThumb = folder + ".image.png";
  e.classThumb = folder + ".classes.png";
  return e;
}

GalleryEntry failedEntry(const std::string& input, const std::string& message) {
  GalleryEntry e;
  e.row = toJson(errorRow(input, std::nullopt, std::nullopt, message));
  e.flagsKnown = true;
  return e;
}

// The values of every attribute `name` of the page.
std::vector<std::string> attributes(const std::string& html, const std::string& name) {
  std::vector<std::string> out;
  const std::regex re("\\s" + name + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(GalleryPage, ARowPerInputFailedFirstEverythingEscaped) {
  std::vector<GalleryEntry> entries = {
      okEntry("in/a.png", "a", {}),
      failedEntry("in/<script>alert(1)</script>.png", "corrupt <b>png</b> & \"more\""),
      okEntry("in/x y#1?.png", "x y#1?", {"dominant_class", "resampled"}),
      failedEntry("in/gone.png", "cannot open: No such file or directory"),
  };
  entries[0].hasReport = true;
  entries[2].hasReport = true;
  entries[2].note = "a note <i>";
  GallerySummary summary;
  summary.files = {"summary.jsonl"};
  const std::string html = galleryPage("out<dir>", summary, entries);

  // One row per input, the two failed first, each group in input order.
  EXPECT_EQ(attributes(html, "data-order"), (std::vector<std::string>{"2", "4", "1", "3"}));
  EXPECT_EQ(attributes(html, "data-status"),
            (std::vector<std::string>{"error", "error", "ok", "ok"}));
  EXPECT_EQ(attributes(html, "data-flags"),
            (std::vector<std::string>{"", "", "", "dominant_class resampled"}));
  EXPECT_NE(html.find("\"msg\" role=\"cell\">cannot open: No such file or directory</div>"),
            std::string::npos);

  // The page's own script is the only one; every text of the rows is escaped.
  EXPECT_EQ(countOf(html, "<script"), 1u);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find("out<dir>"), std::string::npos);
  EXPECT_NE(html.find("in/&lt;script&gt;alert(1)&lt;/script&gt;.png"), std::string::npos);
  EXPECT_NE(html.find("corrupt &lt;b&gt;png&lt;/b&gt; &amp; &quot;more&quot;"), std::string::npos);
  EXPECT_NE(html.find("<title>Gallery of out&lt;dir&gt;</title>"), std::string::npos);

  // Links and pictures are relative paths, percent-encoded: no scheme, no host.
  const std::vector<std::string> hrefs = attributes(html, "href");
  const std::vector<std::string> srcs = attributes(html, "src");
  EXPECT_EQ(hrefs, (std::vector<std::string>{"a/report.html", "a/result.json",
                                             "x%20y%231%3F/report.html",
                                             "x%20y%231%3F/result.json"}));
  EXPECT_EQ(srcs, (std::vector<std::string>{".gallery/a.image.png", ".gallery/a.classes.png",
                                            ".gallery/x%20y%231%3F.image.png",
                                            ".gallery/x%20y%231%3F.classes.png"}));
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  EXPECT_EQ(html.find("@import"), std::string::npos);

  // The limits strip and the shares bar in the class colours: class 1 (level 25)
  // black over grays 1..99 (99 of 255: 38.82 %), class 2 (level 50) orange over
  // 100..255; 14 000 and 14 900 of the 28 900 pixels (48.44 %, 51.56 %).
  EXPECT_EQ(countOf(html, "<div class=\"strip\" style=\"background:linear-gradient(90deg,"
                          "#000000 0.00% 38.82%,#e69f00 38.82% 100.00%)\" title=\"upper limits: "
                          "99 255\"></div>"),
            2u);
  EXPECT_EQ(countOf(html, "<div class=\"bar\" style=\"background:linear-gradient(90deg,"
                          "#000000 0.00% 48.44%,#e69f00 48.44% 100.00%)\" title=\"shares %: "
                          "48.4 51.6\"></div>"),
            2u);
  // The filter offers every flag with its count.
  EXPECT_NE(html.find("<option value=\"dominant_class\">dominant_class (1)</option>"),
            std::string::npos);
  EXPECT_NE(html.find("<option value=\"no_peak\">no_peak (0)</option>"), std::string::npos);
}

// ---- a made-up output tree -------------------------------------------------------

std::string pgm(int width, int height, int value) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(static_cast<std::size_t>(width) * height, static_cast<char>(value));
}

// Columns of 60, 90, 120, 60, 90, 120, ...: every block of three columns averages 90.
std::string stripedPgm(int width, int height) {
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out += static_cast<char>(60 + 30 * (x % 3));
  }
  return out;
}

InputStamp stampOfFile(const std::string& path) {
  InputStamp stamp;
  std::string error;
  EXPECT_TRUE(stampOf(path, stamp, error)) << error;
  return stamp;
}

std::uint64_t sizeOf(const std::string& path) { return fs::file_size(path); }

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A result folder as the batch leaves it: levelled.png (left half level 25, right
// half level 50, width x height), result.json and the manifest recording the input's
// stamp and every file. Returns the summary row.
json makeFolder(const fs::path& out, const std::string& folder, const std::string& input,
                int width, int height, bool withFlags) {
  const fs::path dir = out / folder;
  fs::create_directories(dir);
  makeImage<std::uint8_t>(width, height, 1, [&](int x, int, int) {
    return x < width / 2 ? 25 : 50;
  }).write_to_file((dir / "levelled.png").c_str());
  Result r = plainResult();
  r.classes = {{1, 99, 25, 28000}, {100, 255, 50, 900}};  // dominant
  json doc = ::histseg::json::resultToJson(r);
  doc["source"] = {{"region", {{"width", width}, {"height", height}}}};
  writeFile((dir / "result.json").string(), doc.dump());
  json row = toJson(okRow(input, folder, width, height, r));
  if (withFlags) row["flags"] = flagsOf(r, width, height, true);
  const InputStamp stamp = stampOfFile(input);
  const json files = {{"levelled.png", sizeOf((dir / "levelled.png").string())},
                      {"result.json", sizeOf((dir / "result.json").string())}};
  const json manifest = {{"tool", "histseg-batch"}, {"version", histseg::version()},
                         {"input", escapeBytes(input)}, {"size", stamp.size},
                         {"mtime_ns", stamp.mtimeNs}, {"settings", json::object()},
                         {"files", files}, {"row", row}};
  writeFile((dir / "manifest.json").string(), manifest.dump());
  return row;
}

void writeSummary(const fs::path& out, const std::vector<json>& rows) {
  std::string text;
  for (const json& r : rows) text += r.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  writeFile((out / "summary.jsonl").string(), text);
}

class GalleryTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_);
    fs::create_directories(out_);
    writeFile(in("wide.pgm"), stripedPgm(200, 100));
    writeFile(in("older.pgm"), pgm(170, 170, 40));
    writeFile(in("changed.pgm"), pgm(170, 170, 60));
    rows_ = {makeFolder(out_, "wide", in("wide.pgm"), 200, 100, true),
             toJson(errorRow(in("bad.png"), std::nullopt, std::nullopt, "corrupt png file")),
             makeFolder(out_, "older", in("older.pgm"), 170, 170, false),
             makeFolder(out_, "changed", in("changed.pgm"), 170, 170, true)};
    // The input changed after its analysis: its picture would not be the one analysed.
    writeFile(in("changed.pgm"), pgm(170, 171, 61));
    // A row that names a folder outside the directory.
    json outside = toJson(okRow(in("wide.pgm"), "../outside", 200, 100, plainResult()));
    outside["flags"] = json::array();
    rows_.push_back(outside);
    writeSummary(out_, rows_);
  }

  std::string in(const std::string& name) const { return (in_ / name).string(); }
  std::string thumb(const std::string& name) const { return (out_ / ".gallery" / name).string(); }
  bool write() const {
    GallerySettings settings;
    settings.dir = out_.string();
    settings.quiet = true;
    settings.jobs = 2;
    return writeGallery(settings);
  }
  std::string page() const { return readFile((out_ / "index.html").string()); }

  TempDir dir_;
  fs::path in_ = dir_.path() / "in";
  fs::path out_ = dir_.path() / "out";
  std::vector<json> rows_;
};

TEST_F(GalleryTree, ThumbnailsBesideThePageFoldersAsTheyWere) {
  const auto before = testing::treeOf(out_ / "wide");
  ASSERT_TRUE(write());
  EXPECT_EQ(testing::treeOf(out_ / "wide"), before);  // the folder is left as its manifest lists it

  // The image in gray, shrunk by the whole factor that brings it within 96 pixels
  // (3: 200 x 100 to 67 x 33, the last column from the two pixels left), each pixel
  // the mean of its 3 x 3 block; the class map by nearest neighbour (every third
  // pixel), in the class colours.
  const vips::VImage image = vips::VImage::new_from_file(thumb("wide.image.png").c_str());
  ASSERT_EQ(image.width(), 67);
  ASSERT_EQ(image.height(), 33);
  const std::vector<int> gray = pixelsOf(image);
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 66; ++x) ASSERT_EQ(gray[static_cast<std::size_t>(y) * 67 + x], 90) << x;
  }
  const vips::VImage map = vips::VImage::new_from_file(thumb("wide.classes.png").c_str());
  ASSERT_EQ(map.width(), 66);
  ASSERT_EQ(map.height(), 33);
  ASSERT_EQ(map.bands(), 3);
  const std::vector<int> rgb = pixelsOf(map);
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 66; ++x) {
      // Column x shows pixel 3x: the left half (x < 100) is class 1, black; the
      // right half class 2, orange.
      const report::Rgb want = 3 * x < 100 ? report::kClassColours[0] : report::kClassColours[1];
      const std::size_t i = 3 * (static_cast<std::size_t>(y) * 66 + x);
      ASSERT_EQ(rgb[i], want.r) << x << "," << y;
      ASSERT_EQ(rgb[i + 1], want.g) << x << "," << y;
      ASSERT_EQ(rgb[i + 2], want.b) << x << "," << y;
    }
  }

  const std::string html = page();
  EXPECT_EQ(attributes(html, "data-order"), (std::vector<std::string>{"2", "1", "3", "4", "5"}));
  // A row written before flags were recorded gets them from its result.json.
  EXPECT_EQ(attributes(html, "data-flags"),
            (std::vector<std::string>{"", "dominant_class", "dominant_class", "dominant_class", ""}));
  // The changed input has its class map but no picture of the new file.
  EXPECT_TRUE(fs::exists(thumb("changed.classes.png")));
  EXPECT_FALSE(fs::exists(thumb("changed.image.png")));
  EXPECT_NE(html.find("no thumbnail of the image: the input has changed since its analysis"),
            std::string::npos);
  // Nothing is read or written for a folder outside the directory.
  EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
  EXPECT_FALSE(fs::exists(thumb("../outside.image.png")));
  EXPECT_NE(html.find("no result folder named in the summary"), std::string::npos);
  EXPECT_EQ(attributes(html, "src"),
            (std::vector<std::string>{".gallery/wide.image.png", ".gallery/wide.classes.png",
                                      ".gallery/older.image.png", ".gallery/older.classes.png",
                                      ".gallery/changed.classes.png"}));
}

TEST_F(GalleryTree, ThumbnailsAreRemadeOnlyForFoldersThatChanged) {
  ASSERT_TRUE(write());
  const ino_t wide = inodeOf(thumb("wide.image.png"));
  const ino_t older = inodeOf(thumb("older.classes.png"));
  ASSERT_NE(wide, 0u);
  // Leftovers of a killed gallery go.
  writeFile(thumb(".wide.image.png.tmp-99999999-abcdef"), "partial");

  // The folder "older" is redone with other settings (its manifest changes); "wide"
  // stays as it was.
  json manifest = json::parse(readFile((out_ / "older/manifest.json").string()));
  manifest["settings"] = {{"trace", true}};
  writeFile((out_ / "older/manifest.json").string(), manifest.dump());
  ASSERT_TRUE(write());
  EXPECT_EQ(inodeOf(thumb("wide.image.png")), wide);
  EXPECT_NE(inodeOf(thumb("older.classes.png")), older);
  EXPECT_FALSE(fs::exists(thumb(".wide.image.png.tmp-99999999-abcdef")));

  // A thumbnail removed by hand is made again.
  fs::remove(thumb("wide.classes.png"));
  ASSERT_TRUE(write());
  EXPECT_TRUE(fs::exists(thumb("wide.classes.png")));

  // Inputs no longer in the summary lose their thumbnails with their rows.
  writeSummary(out_, {rows_[1], rows_[2]});
  ASSERT_TRUE(write());
  EXPECT_FALSE(fs::exists(thumb("wide.image.png")));
  EXPECT_FALSE(fs::exists(thumb("wide.classes.png")));
  EXPECT_TRUE(fs::exists(thumb("older.image.png")));
  EXPECT_EQ(attributes(page(), "data-order"), (std::vector<std::string>{"1", "2"}));
}

TEST(GalleryTreeOdd, RowsOfAnyShapeGiveAPageAndNothingElse) {
  // Summary rows edited by hand or by another program: every field of a wrong type
  // or out of range. Each still gets its row; nothing is read or written for them.
  TempDir dir;
  const std::string rows[] = {
      R"({"input":"a","status":"ok","limits":"x","levels":[25,"b"],"pixels":[-5,1e300],)"
      R"("width":-3,"height":2147483647,"classes":"many","folder":5,"flags":"no_peak"})",
      R"({"input":"b","status":"ok","limits":[9223372036854775807,-9223372036854775807],)"
      R"("levels":[-1,9223372036854775807],"pixels":[9223372036854775807,1],"folder":"..",)"
      R"("flags":[1,"no_peak","<b>"],"message":["not text"]})",
      R"({"input":"c","status":"weird","folder":".gallery","message":"\u0000\ud83d\ude00"})",
      R"({"input":"d","status":"ok","folder":"/etc","limits":[],"levels":[],"pixels":[]})",
  };
  std::string text;
  for (const std::string& r : rows) text += r + "\n";
  writeFile(dir.file("summary.jsonl"), text);
  GallerySettings settings;
  settings.dir = dir.path().string();
  settings.quiet = true;
  ASSERT_TRUE(writeGallery(settings));
  const std::string html = readFile(dir.file("index.html"));
  // "c" has a status other than ok: listed with the failed.
  EXPECT_EQ(attributes(html, "data-input"), (std::vector<std::string>{"c", "a", "b", "d"}));
  // Only known flag names are shown, and only from a list.
  EXPECT_EQ(attributes(html, "data-flags"), (std::vector<std::string>{"", "", "no_peak", ""}));
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_TRUE(attributes(html, "src").empty());
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(dir.path() / ".gallery")) {
    made.push_back(e.path().filename().string());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{".lock", "thumbs.json"}));
}

// ---- the summaries read ----------------------------------------------------------

TEST(GallerySummary, WholeOrShardsInOrderAndClearRefusals) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool loaded;
    std::string inputs;  // of the rows, in order; or a part of the error
    std::string note;
  };
  const std::string a = R"({"input":"a","status":"ok"})" "\n";
  const std::string b = R"({"input":"b","status":"error"})" "\n";
  const std::string c = R"({"input":"c","status":"ok"})" "\n";
  const Case cases[] = {
      {"the whole summary", {{"summary.jsonl", a + b}}, true, "a b", ""},
      {"the whole summary before shards",
       {{"summary.jsonl", a}, {"summary-shard-1-of-2.jsonl", b}}, true, "a", ""},
      {"shards in their order, not the directory's",
       {{"summary-shard-10-of-10.jsonl", c}, {"summary-shard-02-of-10.jsonl", b},
        {"summary-shard-01-of-10.jsonl", a}},
       true, "a b c", "No summary yet of shards 3, 4, 5, 6, 7, 8, 9 of 10"},
      {"one shard missing", {{"summary-shard-1-of-2.jsonl", a}}, true, "a",
       "No summary yet of shard 2 of 2: their images are not shown."},
      {"no summary", {{"summary.csv", "input\n"}}, false, "not an output directory", ""},
      {"shards of two batches",
       {{"summary-shard-1-of-2.jsonl", a}, {"summary-shard-1-of-3.jsonl", b}},
       false, "shards of different counts (of 2, 3)", ""},
      {"a line that is no row", {{"summary.jsonl", a + "{\"input\": 3}\n"}}, false,
       "summary.jsonl, line 2: not a summary row", ""},
      {"a line that is no JSON", {{"summary.jsonl", "<html>\n"}}, false,
       "summary.jsonl, line 1: not a summary row", ""},
  };
  for (const Case& k : cases) {
    TempDir dir;
    for (const auto& [name, text] : k.files) writeFile(dir.file(name), text);
    GallerySummary summary;
    std::string error;
    const bool loaded = loadSummary(dir.path().string(), summary, error);
    ASSERT_EQ(loaded, k.loaded) << k.what << ": " << error;
    if (!loaded) {
      EXPECT_NE(error.find(k.inputs), std::string::npos) << k.what << ": " << error;
      continue;
    }
    std::string inputs;
    for (const json& row : summary.rows) inputs += (inputs.empty() ? "" : " ") + row["input"].get<std::string>();
    EXPECT_EQ(inputs, k.inputs) << k.what;
    EXPECT_EQ(summary.note.substr(0, k.note.size()), k.note) << k.what;
  }
  GallerySummary summary;
  std::string error;
  EXPECT_FALSE(loadSummary("/nonexistent/dir", summary, error));
  EXPECT_NE(error.find("is not a directory"), std::string::npos);
}

// ---- the tool --------------------------------------------------------------------

const std::string kBatch = HISTSEG_BATCH_EXE;

TEST(GalleryCommand, ExitStatusesAndRunsThatStayUpToDate) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "empty");
  writeFile(dir.file("in/sample.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  writeFile(dir.file("in/flat.pgm"), pgm(170, 170, 120));

  EXPECT_EQ(runTool(kBatch, {"gallery"}, dir.path()).status, 2);
  EXPECT_EQ(runTool(kBatch, {"gallery", "--bogus", "out"}, dir.path()).status, 2);
  const auto missing = runTool(kBatch, {"gallery", "nowhere"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "histseg-batch: nowhere is not a directory\n");
  const auto empty = runTool(kBatch, {"gallery", "empty"}, dir.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("not an output directory of histseg-batch"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "empty/index.html"));

  const auto run = runTool(kBatch, {"-j", "2", "--gallery", "-o", "out", "in"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("histseg-batch: gallery of 2 inputs in out/index.html\n"), std::string::npos)
      << run.err;
  const std::string html = readFile(dir.file("out/index.html"));
  EXPECT_EQ(attributes(html, "data-input"), (std::vector<std::string>{"in/flat.pgm", "in/sample.txt"}));
  EXPECT_EQ(attributes(html, "data-flags"), (std::vector<std::string>{"dominant_class empty_field", ""}));
  // The flags are in both summaries, the CSV's before the share of pixels in no class.
  EXPECT_NE(readFile(dir.file("out/summary.csv")).find(",flags,unclassified,channel\n"), std::string::npos);
  EXPECT_NE(readFile(dir.file("out/summary.csv")).find(",dominant_class;empty_field,0.0000,\n"),
            std::string::npos);

  // The gallery's files do not disturb the folders: a rerun finds both up to date,
  // and the gallery command writes the same page again.
  const auto again = runTool(kBatch, {"-o", "out", "in"}, dir.path());
  EXPECT_NE(again.err.find("2 images: 0 analysed, 2 up to date, 0 failed"), std::string::npos)
      << again.err;
  const auto command = runTool(kBatch, {"gallery", "-q", "out"}, dir.path());
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.err, "");
  EXPECT_EQ(readFile(dir.file("out/index.html")), html);

  // A folder whose row was recorded without flags (by an older version) is redone.
  json manifest = json::parse(readFile(dir.file("out/flat/manifest.json")));
  manifest["row"].erase("flags");
  writeFile(dir.file("out/flat/manifest.json"), manifest.dump(2));
  const auto redo = runTool(kBatch, {"-o", "out", "in"}, dir.path());
  EXPECT_NE(redo.err.find("2 images: 1 analysed, 1 up to date, 0 failed"), std::string::npos)
      << redo.err;
  EXPECT_EQ(json::parse(readFile(dir.file("out/flat/manifest.json")))["row"]["flags"],
            json::array({"dominant_class", "empty_field"}));
}

}  // namespace
}  // namespace histseg::batch
