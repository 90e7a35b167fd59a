// histseg-batch as a process: its trace and files against histseg's own run, the
// output tree whatever the number of workers, a killed batch finished by a rerun,
// up-to-date folders, failures that stay with their input, shards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::treeDifferences;
using testing::treeOf;
using testing::writeFile;

// The build must define both macros as paths to the built programs; each test starts them as real
// processes in a temporary directory and looks only at exit status, output and files.
const std::string kBatch = HISTSEG_BATCH_EXE;
const std::string kHistseg = HISTSEG_LOCAL_EXE;

// Read anew on each call, so a test may edit the returned text, as the noisy input below does,
// without touching what other tests see.
std::string sampleText() { return readFile(HISTSEG_SAMPLE_IMAGE); }

// Goes through the library's own reader, so the grid here holds what the tools see for the same
// text. The summary and messages are dropped, as callers want the values alone.
Image sampleImage() {
  Image image{};
  ReadSummary summary;
  std::vector<std::string> messages;
  readText(sampleText(), "sample", image, summary, messages);
  return image;
}

// The sample with every gray shifted by `shift` (mod 256), as text.
std::string shiftedSample(int shift) {
  Image image = sampleImage();
  for (auto& row : image) {
    // Wraps round, so a value of 250 shifted by 40 becomes 290 % 256 = 34. Shifts from 0 to 255
    // give texts that differ from one another yet keep every value in the gray range.
    for (auto& v : row) v = (v + shift) % 256;
  }
  return imageText(image);
}

// Throws on malformed JSON, which fails the calling test. completeFolder() below parses without
// exceptions instead, because there a broken file is an answer and not an accident.
json jsonFile(const fs::path& path) { return json::parse(readFile(path.string())); }

// What histseg prints and writes for `text` as its blood_cells.txt.
struct Reference {
  // Stays at -1 until a run has filled it in, so a Reference that was never filled cannot pass for
  // a successful run.
  int status = -1;
  std::string trace, err;
  std::map<std::string, std::string> files;
};

// The text goes to data/blood_cells.txt under a fresh directory and histseg is started with that
// directory as its working directory, taking no arguments. The files it leaves are read into
// memory before `work` goes out of scope, so the Reference does not depend on the directory. Every
// call has its own directory, so no output of one run can be taken for that of another.
Reference runHistseg(const std::string& text) {
  TempDir work;
  fs::create_directory(work.path() / "data");
  writeFile((work.path() / "data/blood_cells.txt").string(), text);
  const auto run = runTool(kHistseg, {}, work.path());
  Reference ref;
  ref.status = run.status;
  ref.trace = run.out;
  ref.err = run.err;
  for (const char* f : {"out.csv", "out1.csv", "out2.csv", "blood_cells1.txt"}) {
    ref.files[f] = readFile((work.path() / "data" / f).string());
  }
  return ref;
}

// Fixture inputs of several kinds in `dir`: names relative to it.
std::vector<std::string> mixedInputs(const fs::path& dir) {
  // The two subdirectories each get a file with the stem x, so that two inputs compete for one
  // folder name. Callers also rely on the returned order not being sorted, and on broken.png being
  // the one input that fails.
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  writeFile((dir / "sample.txt").string(), sampleText());
  writeFile((dir / "a/x.txt").string(), shiftedSample(40));
  testing::grayOfGrid(sampleImage()).pngsave((dir / "b/x.png").c_str());
  // Reaches 299 * 200 + 209 * 90 = 78610 before the modulo, so the values wrap and cover the
  // 16-bit range well past what 8 bits can hold.
  makeImage<std::uint16_t>(300, 210, 1, [](int x, int y, int) { return (x * 200 + y * 90) % 65536; })
      .tiffsave((dir / "deep16.tif").c_str());
  makeImage<std::uint8_t>(250, 180, 3, [](int x, int y, int b) { return (x + y * (b + 1)) % 256; })
      .jpegsave((dir / "photo.jpg").c_str());
  makeImage<std::uint8_t>(90, 120, 1, [](int x, int y, int) { return (x * y) % 256; })
      .write_to_file((dir / "small.pgm").c_str());
  // A correct PNG signature with no chunks after it: the kind of file can be told, but there is
  // nothing to decode. Tests count exactly one failure from this list, so a second bad input here
  // would break their totals.
  writeFile((dir / "broken.png").string(), "\x89PNG\r\n\x1a\n not really");
  return {"sample.txt", "a/x.txt", "b/x.png", "deep16.tif", "photo.jpg", "small.pgm", "broken.png"};
}

// `args` is taken by value and extended, so the caller's list is unchanged. The additions go to
// the end, which puts options before the input paths in the calls below.
std::vector<std::string> withArgs(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Splits on newlines without an empty last element: "a\nb\n" and "a\nb" both give two lines, an
// empty text gives none, and a blank line in the middle is kept as an empty string. This is what
// lets callers compare line counts with input counts.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When no newline is left, `end` is npos and the length is huge; substr cuts it down to the
    // rest of the text, and the next line ends the loop.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(BatchE2e, TraceAndFilesAreHistsegsByteForByte) {
  // The sample, and a text that makes the reader warn: words that are not numbers,
  // values out of range and values past the last pixel.
  std::string noisy = sampleText();
  // Inserted just after the first line break at or past offset 100, so the bad words stand on
  // lines of their own among good values and the warnings come from the middle of the text.
  noisy.replace(noisy.find('\n', 100) + 1, 0, "abc\n12x\n300\n-5\n");
  noisy += "1\n2\n3\n";
  TempDir dir;
  writeFile(dir.file("sample.txt"), sampleText());
  writeFile(dir.file("noisy.txt"), noisy);
  const auto run = runTool(kBatch, {"--trace", "-q", "-j", "2", "-o", "out", "sample.txt", "noisy.txt"},
                           dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Both pairs deduce to a const char* and a std::string, which the braced list needs to have one
  // element type. The same checks then run on a text without faults and on one with them.
  for (const auto& [name, text] : {std::pair{"sample", sampleText()}, std::pair{"noisy", noisy}}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.path() / "out" / name;
    const Reference ref = runHistseg(text);
    ASSERT_EQ(ref.status, 0);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short note and not two whole traces.
    EXPECT_TRUE(readFile((folder / "trace.txt").string()) == ref.trace) << "trace.txt differs";
    for (const auto& [file, content] : ref.files) {
      EXPECT_TRUE(readFile((folder / file).string()) == content) << file << " differs";
    }
    // The result folder also carries the input text itself, under the name histseg uses for its
    // data file, with the faulty words of the noisy one still in it.
    EXPECT_TRUE(readFile((folder / "blood_cells.txt").string()) == text);
    // histseg's error lines name its data file; the result's messages the input.
    std::vector<std::string> expected;
    // Turns a line such as "histseg: data/blood_cells.txt: ..." into "noisy.txt: ...", by dropping
    // the program's prefix and then swapping the file name. The lists are compared in order, so
    // the messages must also come in the order histseg prints them.
    for (std::string line : linesOf(ref.err)) {
      line = std::regex_replace(line, std::regex("^histseg: "), "");
      line = std::regex_replace(line, std::regex("data/blood_cells\\.txt"), std::string(name) + ".txt");
      expected.push_back(line);
    }
    const json doc = jsonFile(folder / "result.json");
    EXPECT_EQ(doc["messages"].get<std::vector<std::string>>(), expected);
  }
  // Without this the comparison above could hold with two empty lists, and the noisy text would
  // prove nothing about messages.
  EXPECT_FALSE(jsonFile(dir.path() / "out/noisy/result.json")["messages"].empty());
}

TEST(BatchE2e, GrayPngOfTheSameValuesGivesTheSameAnalysis) {
  TempDir dir;
  writeFile(dir.file("text.txt"), sampleText());
  testing::grayOfGrid(sampleImage()).pngsave(dir.file("png.png").c_str());
  const auto run = runTool(kBatch, {"--trace", "-q", "-o", "out", "text.txt", "png.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path text = dir.path() / "out/text", png = dir.path() / "out/png";
  for (const char* f : {"out.csv", "out1.csv", "out2.csv", "trace.txt", "blood_cells1.txt"}) {
    EXPECT_TRUE(readFile((text / f).string()) == readFile((png / f).string())) << f;
  }
  json a = jsonFile(text / "result.json"), b = jsonFile(png / "result.json");
  // The PNG is made from the grid itself, so it already has the size the analysis works at and its
  // grays must go in unchanged. Any resampling would make the equalities below a matter of luck.
  EXPECT_EQ(b["source"]["resampled"], false);
  EXPECT_EQ(b["source"]["format"], "png");
  // The name and the source description differ by design between a text and a PNG. With them
  // removed, all the rest of result.json has to be equal, including any field added later.
  for (json* d : {&a, &b}) {
    d->erase("input");
    d->erase("source");
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(pixelsOf(vips::VImage::new_from_file((text / "levelled.png").c_str())),
            pixelsOf(vips::VImage::new_from_file((png / "levelled.png").c_str())));
}

TEST(BatchE2e, LevelledPngKeepsTheOriginalSize) {
  // A 340 x 200 gray PNG and a 16-bit TIFF: every pixel of levelled.png is the level
  // of the class its own gray falls in (for 16 bits through the automatic window
  // result.json records: 1 + round(254 (v - lo) / (hi - lo)), clamped), by the
  // classes of result.json. The sample's eleven classes reach level 275: a 16-bit PNG then.
  TempDir dir;
  // Shared by both images, so the expected gray can be worked out again for each pixel in the
  // check below without reading the input files back.
  const auto gray = [](int x, int y) { return (x / 2 + y) % 256; };
  makeImage<std::uint8_t>(340, 200, 1, [&](int x, int y, int) { return gray(x, y); })
      .pngsave(dir.file("wide.png").c_str());
  // Spreads the same 0..255 pattern over 16 bits, from 200 for gray 0 to 255 * 256 + 200 = 65480
  // for gray 255, so no sample is 0.
  makeImage<std::uint16_t>(150, 260, 1, [&](int x, int y, int) { return gray(x, y) * 256 + 200; })
      .tiffsave(dir.file("tall.tif").c_str());
  writeFile(dir.file("sample.txt"), sampleText());
  const auto run = runTool(kBatch, {"-q", "-o", "out", "wide.png", "tall.tif", "sample.txt"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [name, width, height] :
       {std::tuple{"wide", 340, 200}, std::tuple{"tall", 150, 260}}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.path() / "out" / name;
    const json doc = jsonFile(folder / "result.json");
    // A table from gray to level, filled from the class ranges with both ends included. A gray
    // that no class covers keeps 0, which is also what levelled.png must hold for it.
    std::array<int, 256> level{};
    for (const json& c : doc["classes"]) {
      for (int g = c["first_gray"]; g <= c["last_gray"].get<int>(); ++g) level[g] = c["level"];
    }
    const vips::VImage levelled = vips::VImage::new_from_file((folder / "levelled.png").c_str());
    ASSERT_EQ(levelled.width(), width);
    ASSERT_EQ(levelled.height(), height);
    const std::vector<int> px = pixelsOf(levelled);
    const json& window = doc["source"]["window"];
    // True for the 16-bit image, whose name is "tall"; it speaks of the sample's width in bits and
    // not of wide.png.
    const bool wide = std::string(name) == "tall";
    // Only the 16-bit input is brought to 8 bits through a window, so only its result may record
    // one.
    ASSERT_EQ(window.is_null(), !wide);
    const auto grayOf = [&](int x, int y) {
      if (!wide) return gray(x, y);
      const std::int64_t v = gray(x, y) * 256 + 200, lo = window["lo"], hi = window["hi"];
      if (v <= lo) return 1;
      if (v >= hi) return 255;
      // Integer division rounded to the nearest, halves upwards, by adding half the divisor first.
      // With lo = 200, hi = 1200 and v = 700 it is 1 + (254000 + 1000) / 2000 = 1 + 127 = 128. The
      // two returns above take every v when hi equals lo, so the divisor here is never 0.
      return static_cast<int>(1 + (2 * 254 * (v - lo) + (hi - lo)) / (2 * (hi - lo)));
    };
    int wrong = 0, unclassified = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Mismatches are counted and checked once after the loops, so a fault gives one failure
        // and not one for each of up to 68000 pixels.
        wrong += px[y * width + x] != level[grayOf(x, y)];
        // Level 0 stands for a pixel in no class. Counting these apart from `wrong` catches a
        // pixel lost by both the image and the table, which would agree with each other.
        unclassified += px[y * width + x] == 0;
      }
    }
    EXPECT_EQ(wrong, 0);
    // Gray 0 is a true 0 of the 8-bit image only: a 16-bit sample is never lost. The
    // 8-bit zeros: x / 2 = 0 on row 0 and x / 2 = 256 - y on rows 87..199, two pixels
    // each.
    EXPECT_EQ(unclassified, wide ? 0 : 2 + 113 * 2);
    EXPECT_EQ(doc["source"]["width"], width);
    // Every pixel counted at its own size: nothing resampled.
    EXPECT_EQ(doc["source"]["histogram"], "image");
    EXPECT_EQ(doc["source"]["resampled"], false);
    // 340 * 200 = 68000 and 150 * 260 = 39000, not the 28900 cells of the fixed grid.
    EXPECT_EQ(doc["source"]["pixels_counted"], width * height);
  }
  // The counterpart of the checks above: with the grid histogram the same wide.png has to be
  // resampled, which shows that the flag does change and is not a constant false.
  const auto grid = runTool(kBatch, {"-q", "--histogram", "grid", "-o", "grid", "wide.png"}, dir.path());
  ASSERT_EQ(grid.status, 0) << grid.err;
  EXPECT_EQ(jsonFile(dir.path() / "grid/wide/result.json")["source"]["resampled"], true);
  // Ten classes or fewer: 8 bits; the sample's eleven: 16 bits, with the values of
  // blood_cells1.txt.
  for (const char* name : {"wide", "tall"}) {
    const json doc = jsonFile(dir.path() / "out" / name / "result.json");
    const vips::VImage png = vips::VImage::new_from_file((dir.path() / "out" / name / "levelled.png").c_str());
    EXPECT_EQ(png.format(), doc["classes"].size() > 10 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR) << name;
  }
  // Checks the premise of the next lines: if the sample ever fell to ten classes or fewer, the
  // 16-bit expectation would have no ground, so the test stops here.
  ASSERT_GT(jsonFile(dir.path() / "out/sample/result.json")["classes"].size(), 10u);
  const vips::VImage sample = vips::VImage::new_from_file((dir.path() / "out/sample/levelled.png").c_str());
  EXPECT_EQ(sample.format(), VIPS_FORMAT_USHORT);
  // histseg's own blood_cells1.txt is the reference. Its numbers are read in file order and must
  // match the PNG's pixels one for one, so levels above 255 have to survive the trip through the
  // image.
  const Reference ref = runHistseg(sampleText());
  std::vector<int> expected;
  std::istringstream values(ref.files.at("blood_cells1.txt"));
  for (int v; values >> v;) expected.push_back(v);
  EXPECT_EQ(pixelsOf(sample), expected);
}

TEST(BatchE2e, OutputTreeIsTheSameWhateverTheWorkers) {
  TempDir dir;
  const std::vector<std::string> inputs = mixedInputs(dir.path());
  // The same seven inputs into two directories, with a single worker and with more workers than
  // inputs, so that tasks finish in different orders while names, rows and contents must not move.
  const auto one = runTool(kBatch, withArgs({"--trace", "-j", "1", "-o", "one"}, inputs), dir.path());
  const auto eight = runTool(kBatch, withArgs({"--trace", "-j", "8", "-o", "eight"}, inputs), dir.path());
  EXPECT_EQ(one.status, 1);  // broken.png
  EXPECT_EQ(eight.status, 1);
  const auto a = treeOf(dir.path() / "one"), b = treeOf(dir.path() / "eight");
  // An empty list of differences is the pass. The trees have different root names, so a file that
  // recorded its own output directory would show up here.
  EXPECT_EQ(treeDifferences(a, b), std::vector<std::string>{});
  // Both x's have a folder of their own, in sorted input order.
  EXPECT_EQ(jsonFile(dir.path() / "one/x/result.json")["input"], "a/x.txt");
  EXPECT_EQ(jsonFile(dir.path() / "one/x-2/result.json")["input"], "b/x.png");
  // One row per input in sorted order; the broken one failed alone.
  const std::vector<std::string> rows = linesOf(a.at("summary.csv"));
  ASSERT_EQ(rows.size(), inputs.size() + 1);
  // rows[0] is the header. Sorted, the inputs run a/x.txt, b/x.png, broken.png and so on, which
  // puts the broken one in rows[3] although it was given last.
  EXPECT_EQ(rows[1].substr(0, 8), "a/x.txt,");
  // rfind with position 0 can match only at the start, so this is a prefix test: the row of a
  // failed input keeps its place and leaves the following columns empty.
  EXPECT_EQ(rows[3].rfind("broken.png,error,,,,,", 0), 0u) << rows[3];
  EXPECT_NE(one.err.find("broken.png: "), std::string::npos);
  std::size_t ok = 0;
  for (const std::string& line : linesOf(a.at("summary.jsonl"))) ok += json::parse(line)["status"] == "ok";
  EXPECT_EQ(ok, inputs.size() - 1);
}

// Tells whether a folder holds all that its manifest lists, at the listed sizes. Contents are not
// compared, so it catches missing and cut files but not changed bytes; the tree comparison at the
// end of the next test covers those.
bool completeFolder(const fs::path& folder) {
  const std::string text = readFile((folder / "manifest.json").string());
  // The third argument turns exceptions off: a manifest cut off in the middle gives a discarded
  // value, which counts as an incomplete folder.
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return false;
  for (const auto& [name, size] : manifest["files"].items()) {
    std::error_code ec;
    // On a missing file the error_code overload returns the largest uintmax_t, which matches no
    // listed size, so a separate look at `ec` is not needed.
    if (fs::file_size(folder / name, ec) != size.get<std::uintmax_t>()) return false;
  }
  return true;
}

TEST(BatchE2e, KilledBatchIsFinishedByRerunningIt) {
  TempDir dir;
  fs::create_directory(dir.path() / "in");
  // Has to be well above the 20 folders that trigger the kill, so that work is left over when the
  // process dies. It also has to stay within 256, or shiftedSample() would repeat a text.
  constexpr int kImages = 150;
  for (int i = 0; i < kImages; ++i) {
    writeFile((dir.path() / "in" / ("img" + std::to_string(i) + ".txt")).string(), shiftedSample(i));
  }
  const std::vector<std::string> args = {"--trace", "-q", "-j", "2", "-o", "out", "in"};
  const fs::path out = dir.path() / "out";
  // Counts the directories whose names do not start with a dot, which leaves out work in progress.
  // It is called while the batch is still writing, so it uses the error_code forms: before `out`
  // exists the iterator fails to open, the loop does not run and the count is 0.
  const auto finishedFolders = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      n += it->path().filename().string()[0] != '.' && it->is_directory();
    }
    return n;
  };
  // The last argument is polled while the process runs and ends it once 20 folders are in place. A
  // status of -1 means it was killed; had it ended by itself, the rest of the test would show
  // nothing about recovery.
  const auto killed = runTool(kBatch, args, dir.path(), "/dev/null", [&] { return finishedFolders() >= 20; });
  ASSERT_EQ(killed.status, -1) << "the batch ended before it was killed";
  const std::size_t left = finishedFolders();
  EXPECT_LT(left, static_cast<std::size_t>(kImages));
  // Whatever the moment, a folder under its own name is complete.
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != '.' && entry.is_directory()) {
      EXPECT_TRUE(completeFolder(entry.path())) << name;
    }
  }
  // The very same arguments as the killed run: recovery needs no option of its own.
  const auto rerun = runTool(kBatch, withArgs(args, {}), dir.path());
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  // An undisturbed run over the same inputs gives the tree to compare with, so the finished batch
  // must equal it file for file, summaries included, with no trace of the interruption.
  const auto reference = runTool(kBatch, {"--trace", "-q", "-j", "2", "-o", "ref", "in"}, dir.path());
  ASSERT_EQ(reference.status, 0);
  EXPECT_EQ(treeDifferences(treeOf(out), treeOf(dir.path() / "ref")), std::vector<std::string>{});
}

TEST(BatchE2e, RerunSkipsWhatIsUpToDate) {
  TempDir dir;
  std::vector<std::string> inputs = mixedInputs(dir.path());
  // A name that is not UTF-8 (Latin-1 e-acute): skipped like any other on a rerun,
  // with the same summary rows.
  const std::string latin = "caf\xe9.txt";
  // The eighth input. The totals below are therefore 7 good ones and broken.png.
  writeFile(dir.file(latin), shiftedSample(7));
  inputs.push_back(latin);
  const auto first = runTool(kBatch, withArgs({"-o", "out"}, inputs), dir.path());
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.err.find("8 images: 7 analysed, 0 up to date, 1 failed"), std::string::npos) << first.err;
  const auto before = treeOf(dir.path() / "out");
  // The byte that is not UTF-8 is escaped, the same in the row, the folder's name
  // and the manifest, so that the row leads to its folder.
  EXPECT_NE(before.at("summary.csv").find("caf\\xE9.txt,ok,"), std::string::npos);
  // The folder is named with one real backslash. JSON text doubles it, and the C++ literal doubles
  // each again, hence four here but two in the CSV check above and in the parsed manifest below.
  EXPECT_NE(before.at("summary.jsonl").find("\"folder\":\"caf\\\\xE9\""), std::string::npos);
  EXPECT_EQ(jsonFile(dir.path() / "out/caf\\xE9/manifest.json")["input"], "caf\\xE9.txt");

  const auto second = runTool(kBatch, withArgs({"-o", "out"}, inputs), dir.path());
  // The failed input is tried again on every run, since it has no folder to be up to date; it
  // counts as failed and never as skipped.
  EXPECT_NE(second.err.find("8 images: 0 analysed, 7 up to date, 1 failed"), std::string::npos) << second.err;
  // `before` includes the summaries, so rows of skipped inputs must be rebuilt exactly as they
  // were when the inputs were analysed.
  EXPECT_EQ(treeDifferences(before, treeOf(dir.path() / "out")), std::vector<std::string>{});

  // A changed modification time redoes that input; other settings redo all.
  const std::string touched = (dir.path() / "small.pgm").string();
  // One billion seconds lies in the past, in 2001, so a redo here shows that any change of the
  // time counts, not only a newer one. The manifest keeps it in nanoseconds: 1000000000 * 10^9 =
  // 10^18.
  struct utimbuf times {1000000000, 1000000000};
  ASSERT_EQ(::utime(touched.c_str(), &times), 0);
  const auto third = runTool(kBatch, withArgs({"-o", "out"}, inputs), dir.path());
  EXPECT_NE(third.err.find("1 analysed, 6 up to date"), std::string::npos) << third.err;
  EXPECT_EQ(jsonFile(dir.path() / "out/small/manifest.json")["mtime_ns"], 1000000000000000000LL);
  // Nothing has changed since the third run, so the seven redone inputs are due to --force alone.
  // The next run drops it and adds --trace, so there the changed settings are the cause.
  const auto forced = runTool(kBatch, withArgs({"--force", "-o", "out"}, inputs), dir.path());
  EXPECT_NE(forced.err.find("7 analysed, 0 up to date"), std::string::npos) << forced.err;
  const auto traced = runTool(kBatch, withArgs({"--trace", "-o", "out"}, inputs), dir.path());
  EXPECT_NE(traced.err.find("7 analysed, 0 up to date"), std::string::npos) << traced.err;
  EXPECT_TRUE(fs::exists(dir.path() / "out/sample/trace.txt"));
}

TEST(BatchE2e, AFailedInputRemovesItsEarlierFolder) {
  // A folder describes one version of its input: once the input fails, an older
  // folder of it would pass for its result. The other inputs' folders stay.
  TempDir dir;
  writeFile(dir.file("keep.txt"), sampleText());
  testing::grayOfGrid(sampleImage()).pngsave(dir.file("gone.png").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "-o", "out", "keep.txt", "gone.png"}, dir.path()).status, 0);
  ASSERT_TRUE(fs::exists(dir.path() / "out/gone/result.json"));
  const auto keptBefore = treeOf(dir.path() / "out/keep");
  writeFile(dir.file("gone.png"), "\x89PNG\r\n\x1a\n not really");
  // Run without -q, because the line with the totals is what gets checked. keep.txt has not
  // changed, so it is up to date while gone.png fails beside it.
  const auto run = runTool(kBatch, {"-o", "out", "keep.txt", "gone.png"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("2 images: 0 analysed, 1 up to date, 1 failed"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out/gone"));
  EXPECT_EQ(treeDifferences(keptBefore, treeOf(dir.path() / "out/keep")), std::vector<std::string>{});
  for (const std::string& line : linesOf(readFile(dir.file("out/summary.jsonl")))) {
    const json row = json::parse(line);
    EXPECT_EQ(row["status"], row["input"] == "gone.png" ? "error" : "ok") << row["input"];
  }
  // The same for a folder that was up to date until its input went missing (when
  // every input is missing, the run touches nothing).
  fs::remove(dir.path() / "keep.txt");
  fs::remove(dir.path() / "gone.png");
  // Status 2 sets this apart from the status 1 of a run in which some inputs failed. out/keep is
  // still there afterwards, and the next steps need it.
  EXPECT_EQ(runTool(kBatch, {"-q", "-o", "out", "keep.txt", "gone.png"}, dir.path()).status, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "out/keep"));
  writeFile(dir.file("other.txt"), sampleText());
  // One input that can be read is enough to make this a real run, so now the missing keep.txt
  // counts as an ordinary failure and its folder goes.
  EXPECT_EQ(runTool(kBatch, {"-q", "-o", "out", "keep.txt", "other.txt"}, dir.path()).status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "out/keep"));
}

TEST(BatchE2e, AChangedMaskRedoesItsFolder) {
  TempDir dir;
  // White in the first `keep` columns and black in the rest. On 80 x 60 pixels that selects keep *
  // 60 of them: 1200 for 20 columns, 3000 for 50.
  const auto half = [](int keep) {
    return makeImage<std::uint8_t>(80, 60, 1, [keep](int x, int, int) { return x < keep ? 255 : 0; });
  };
  makeImage<std::uint8_t>(80, 60, 1, [](int x, int y, int) { return 40 + (x * 3 + y) % 180; })
      .pngsave(dir.file("a.png").c_str());
  half(20).pngsave(dir.file("a_mask.png").c_str());
  half(20).pngsave(dir.file("one.png").c_str());
  const auto maskPixels = [&] {
    // Parses the whole file as one JSON value, which works only while the batch has a single input
    // and so a single line.
    return json::parse(readFile(dir.file("out/summary.jsonl")))["mask_pixels"].get<int>();
  };
  struct Case {
    std::vector<std::string> mask;  // the option
    std::string file;               // the mask it reads
  };
  const Case cases[] = {{{"--mask-suffix", "_mask"}, "a_mask.png"}, {{"--mask", "one.png"}, "one.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The second case must start without the folder the first one left, or its first run would not
    // be a first run.
    fs::remove_all(dir.path() / "out");
    const std::vector<std::string> line = withArgs(withArgs({"-o", "out"}, c.mask), {"a.png"});
    ASSERT_EQ(runTool(kBatch, line, dir.path()).status, 0);
    EXPECT_EQ(maskPixels(), 20 * 60);
    const auto same = runTool(kBatch, line, dir.path());
    EXPECT_NE(same.err.find("1 image: 0 analysed, 1 up to date"), std::string::npos) << same.err;
    // Another mask of the same size, written a second later than the first.
    half(50).pngsave(dir.file(c.file).c_str());
    // Setting the time by hand makes the stamp differ from the first mask's even if both files
    // were written within one tick of the file system's clock. a.png itself is left alone, so only
    // the mask can cause the redo.
    struct utimbuf later {2000000000, 2000000000};
    ASSERT_EQ(::utime(dir.file(c.file).c_str(), &later), 0);
    const auto changed = runTool(kBatch, line, dir.path());
    EXPECT_NE(changed.err.find("1 image: 1 analysed, 0 up to date"), std::string::npos)
        << changed.err;
    EXPECT_EQ(maskPixels(), 50 * 60);
    EXPECT_EQ(jsonFile(dir.path() / "out/a/manifest.json")["mask_stamp"]["mtime_ns"],
              2000000000000000000LL);
    half(20).pngsave(dir.file(c.file).c_str());
  }
}

TEST(BatchE2e, EachFailureStaysWithItsInput) {
  TempDir dir;
  writeFile(dir.file("good.txt"), sampleText());
  writeFile(dir.file("blocked.txt"), sampleText());
  // 50 x 40 = 2000 is one pixel over the limit of 1999 used below, which pins the boundary.
  // whole.png has 900, so the copy cut from it fails for being cut and not for its size.
  makeImage<std::uint8_t>(50, 40, 1, [](int x, int, int) { return x; }).pngsave(dir.file("big.png").c_str());
  makeImage<std::uint8_t>(30, 30, 1, [](int x, int y, int) { return x * y; }).pngsave(dir.file("whole.png").c_str());
  const std::string png = readFile(dir.file("whole.png"));
  // A PNG ends with a 12-byte IEND chunk, so taking off 30 bytes removes that and reaches into
  // what stands before it, while the header stays readable.
  writeFile(dir.file("cut.png"), png.substr(0, png.size() - 30));
  // 23 bytes in all. The size field of a RIFF file follows the first four characters; here it is
  // four dots, 0x2E2E2E2E = 774778414, and with the 8 bytes before the counted part that makes the
  // 774778422 in the expected message.
  writeFile(dir.file("text.webp"), "RIFF....WEBPVP8 nothing");
  // Something of another owner where a folder should go: left untouched.
  fs::create_directories(dir.path() / "out/blocked");
  writeFile((dir.path() / "out/blocked/mine.txt").string(), "keep me");
  const auto run = runTool(kBatch,
                           {"-o", "out", "--max-pixels", "1999", "good.txt", "blocked.txt", "big.png",
                            "cut.png", "text.webp", "missing.tif"},
                           dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile((dir.path() / "out/blocked/mine.txt").string()), "keep me");
  // Keyed by input, so the checks need not know the order of the rows. The count of six afterwards
  // shows that no input was lost.
  std::map<std::string, json> rows;
  for (const std::string& line : linesOf(readFile((dir.path() / "out/summary.jsonl").string()))) {
    const json row = json::parse(line);
    rows[row["input"]] = row;
  }
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows["good.txt"]["status"], "ok");
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case& c : {Case{"blocked.txt", "out/blocked is in the way"},
                        Case{"big.png", "50 x 40 = 2000 pixels: more than --max-pixels 1999"},
                        Case{"cut.png", "truncated or corrupt"},
                        Case{"text.webp", "truncated webp file: its header declares 774778422 "
                                          "bytes, the file holds 23"},
                        Case{"missing.tif", "cannot open: No such file or directory"}}) {
    EXPECT_EQ(rows[c.input]["status"], "error") << c.input;
    const std::string message = rows[c.input]["message"];
    EXPECT_NE(message.find(c.message), std::string::npos) << c.input << ": " << message;
    // The message in the summary and the one on standard error must be the same text, the latter
    // after the input's name.
    EXPECT_NE(run.err.find(std::string(c.input) + ": " + message), std::string::npos) << c.input;
    // A failed input leaves no folder behind. blocked.txt is the exception, as out/blocked was
    // there before and belongs to someone else.
    if (std::string(c.input) != "blocked.txt") {
      EXPECT_FALSE(fs::exists(dir.path() / "out" / fs::path(c.input).stem())) << c.input;
    }
  }
  EXPECT_EQ(rows["big.png"]["width"], 50);  // the header was read
  // No stray temporaries (only the run's lock file is hidden), no progress line when
  // standard error is not a terminal.
  for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
    if (entry.path().filename() == ".histseg-batch.lock") continue;
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  EXPECT_EQ(run.err.find('\r'), std::string::npos);

  const auto fine = runTool(kBatch, {"-q", "-o", "out2", "good.txt"}, dir.path());
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.err, "");
  // Shard 3 of 2 cannot exist, so it is a usage error with status 2, and the message has to name
  // the option at fault.
  const auto usage = runTool(kBatch, {"--shard", "3/2", "good.txt"}, dir.path());
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--shard"), std::string::npos) << usage.err;
  // An output directory that cannot be made is a failure of the whole run.
  writeFile(dir.file("afile"), "");
  // `afile` is a regular file, so no directory can be made below it. The status is 1 and not 2:
  // the command line was correct, the run failed.
  const auto noDir = runTool(kBatch, {"-o", "afile/sub", "good.txt"}, dir.path());
  EXPECT_EQ(noDir.status, 1);
  EXPECT_NE(noDir.err.find("cannot create the output directory afile/sub"), std::string::npos);
}

TEST(BatchE2e, AnEarlierOutputInsideTheTreeIsNotScanned) {
  // The first run writes its folders (levelled.png, with --report two more PNGs)
  // inside the tree it scanned; a later -r run over the tree takes the images alone.
  TempDir dir;
  fs::create_directories(dir.path() / "scans/day1");
  writeFile(dir.file("scans/day1/a.txt"), sampleText());
  testing::grayOfGrid(sampleImage()).pngsave(dir.file("scans/day1/b.png").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "-r", "--report", "-o", "scans/results", "scans"}, dir.path()).status,
            0);
  const auto again = runTool(kBatch, {"-r", "-o", "elsewhere", "scans"}, dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> inputs;
  for (const std::string& line : linesOf(readFile(dir.file("elsewhere/summary.jsonl")))) {
    inputs.push_back(json::parse(line)["input"]);
  }
  // Only the two source images, in sorted order: levelled.png and the report's pictures under
  // scans/results would appear here if that folder were scanned.
  EXPECT_EQ(inputs, (std::vector<std::string>{"scans/day1/a.txt", "scans/day1/b.png"}));
  EXPECT_EQ(again.err.rfind("histseg-batch: scans/results: written by histseg-batch, not scanned "
                            "for inputs\n", 0), 0u) << again.err;
  // Quiet, it is not said.
  const auto quiet = runTool(kBatch, {"-q", "-r", "-o", "elsewhere", "scans"}, dir.path());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(BatchE2e, TextsThatEndEarlySaySoInTheirRow) {
  // histseg takes them, the cells not given left 0, and so does the batch; its row
  // says how many values there were. A whole text, or one with values past the last
  // cell (the reader's own warning), gets no such message.
  TempDir dir;
  writeFile(dir.file("empty.txt"), "");
  writeFile(dir.file("short.txt"), "10\n20\n30\n");
  const std::string sample = sampleText();
  writeFile(dir.file("whole.txt"), sample);
  // One value more than the grid has cells, which brings out the reader's warning and not the
  // message about missing values.
  writeFile(dir.file("long.txt"), sample + "7\n");
  const auto run = runTool(kBatch, {"-o", "out", "empty.txt", "short.txt", "whole.txt", "long.txt"},
                           dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, json> rows;
  for (const std::string& line : linesOf(readFile(dir.file("out/summary.jsonl")))) {
    const json row = json::parse(line);
    rows[row["input"]] = row;
  }
  // The grid has 170 * 170 = 28900 cells, so three given values leave 28897 at 0. An empty
  // expected message means that the row must carry none at all.
  const std::pair<const char*, const char*> cases[] = {
      {"empty.txt", "empty.txt: 0 values for the 28900 pixels of the image; the other 28900 are 0"},
      {"short.txt", "short.txt: 3 values for the 28900 pixels of the image; the other 28897 are 0"},
      {"whole.txt", ""},
      {"long.txt", "long.txt: 1 values past the 28900 pixels of the image were ignored"},
  };
  for (const auto& [input, message] : cases) {
    ASSERT_EQ(rows.count(input), 1u) << input;
    EXPECT_EQ(rows[input]["status"], "ok") << input;
    EXPECT_EQ(rows[input]["message"], message) << input;
    EXPECT_EQ(rows[input]["messages"].size(), *message == '\0' ? 0u : 1u) << input;
    EXPECT_NE(readFile(dir.file("out/summary.csv")).find(std::string(input) + ",ok"),
              std::string::npos);
  }
  EXPECT_EQ(jsonFile(dir.path() / "out/short/result.json")["read"]["stored"], 3);
}

TEST(BatchE2e, FilesCutShortAreRefused) {
  // Every kind of file, whole and with half its pixels cut off: the whole ones are
  // analysed, the cut ones refused, and standard error holds nothing but one line
  // for each of them (nor for a PBM whose height is not a number, for which libvips
  // had GLib print warnings of its own).
  TempDir dir;
  const auto value = [](int x, int y, int b) { return (x * 5 + y * 3 + b * 50) % 256; };
  // Builds the pixel part of a PNM file from `value`: decimal words for the plain kinds, raw bytes
  // otherwise, with the bands of a pixel side by side.
  const auto samples = [&](int w, int h, int bands, bool plain, int bytes) {
    std::string text;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int b = 0; b < bands; ++b) {
          // For 16 bits, 257 repeats the byte in both halves and takes 255 to 65535: 200 becomes
          // 51400, or 0xC8C8. The bytes are written high one first, as PNM wants.
          const int v = value(x, y, b) * (bytes == 2 ? 257 : 1);
          if (plain)
            text += std::to_string(v) + " ";
          else if (bytes == 2)
            text += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)};
          else
            text += static_cast<char>(v);
        }
      }
      if (plain) text += "\n";
    }
    return text;
  };
  std::string bits;
  std::string digits;
  for (int y = 0; y < 40; ++y) {
    // Plain PBM digits need no spaces between them, so each of the 1920 samples takes one
    // character and half the text is exactly 960 samples.
    for (int x = 0; x < 48; ++x) digits += (x + y) % 3 == 0 ? "1" : "0";
    // Eight pixels to a byte: 48 / 8 = 6 bytes a row, with no padding bits, and 240 bytes for the
    // 40 rows.
    for (int x = 0; x < 48; x += 8) bits += static_cast<char>(0x5a ^ y ^ x);
  }
  struct Case {
    const char* name;
    std::string header;  // empty: the whole file is written by libvips
    std::string pixels;
    const char* message;
  };
  // Messages are compared as prefixes. Those of the plain PGM and PPM stop before the number of
  // samples found, because their values have one to three digits and half the characters is not
  // half the samples.
  const std::vector<Case> cases = {
      {"plain.pbm", "P1\n48 40\n", digits,
       "truncated pbm file: 48 x 40 takes 1920 samples, the file holds 960"},
      {"bits.pbm", "P4\n48 40\n", bits,
       "truncated pbm file: 48 x 40 takes 240 bytes of pixels, the file holds 120"},
      {"plain.pgm", "P2\n30 20\n255\n", samples(30, 20, 1, true, 1),
       "truncated pgm file: 30 x 20 takes 600 samples, the file holds "},
      {"gray.pgm", "P5\n30 20\n255\n", samples(30, 20, 1, false, 1),
       "truncated pgm file: 30 x 20 takes 600 bytes of pixels, the file holds 300"},
      {"gray16.pgm", "P5\n30 20\n65535\n", samples(30, 20, 1, false, 2),
       "truncated pgm file: 30 x 20 takes 1200 bytes of pixels, the file holds 600"},
      {"plain.ppm", "P3\n30 20\n255\n", samples(30, 20, 3, true, 1),
       "truncated ppm file: 30 x 20 x 3 takes 1800 samples, the file holds "},
      {"rgb.ppm", "P6\n30 20\n255\n", samples(30, 20, 3, false, 1),
       "truncated ppm file: 30 x 20 takes 1800 bytes of pixels, the file holds 900"},
      {"image.png", "", "", "the pixels cannot be decoded: truncated or corrupt file"},
      {"image.jpg", "", "", "the pixels cannot be decoded: truncated or corrupt file"},
      {"image.tif", "", "", "corrupt tiff file: the header cannot be read"},
  };
  const vips::VImage rgb = makeImage<std::uint8_t>(120, 90, 3, value);
  rgb.pngsave(dir.file("image.png").c_str());
  rgb.jpegsave(dir.file("image.jpg").c_str());
  rgb.tiffsave(dir.file("image.tif").c_str());
  fs::create_directories(dir.path() / "whole");
  fs::create_directories(dir.path() / "cut");
  std::vector<std::string> whole;
  std::vector<std::string> cut;
  for (const Case& c : cases) {
    std::string file = c.header + c.pixels;
    // The header stays whole and only the pixels are halved: for gray.pgm that keeps 13 + 300
    // bytes. Files written by libvips are cut at half their total length instead, header included.
    std::size_t keep = c.header.size() + c.pixels.size() / 2;
    if (c.header.empty()) {
      file = readFile(dir.file(c.name));
      keep = file.size() / 2;
    }
    writeFile((dir.path() / "whole" / c.name).string(), file);
    writeFile((dir.path() / "cut" / c.name).string(), file.substr(0, keep));
    whole.push_back("whole/" + std::string(c.name));
    cut.push_back("cut/" + std::string(c.name));
  }
  // The width reads as 511, but a word stands where the height belongs. It is only in the `cut`
  // list, with no whole counterpart, so its message is checked by itself at the end.
  writeFile((dir.path() / "cut/bad_height.pbm").string(),
            "P1 511\nMFree\x01\x02\x03\x04\x05\x06\x03'");
  cut.push_back("cut/bad_height.pbm");

  const auto fine = runTool(kBatch, withArgs({"-q", "-o", "out-whole"}, whole), dir.path());
  EXPECT_EQ(fine.status, 0) << fine.err;
  // Even with -q a warning from an image library would land here, so the empty text shows that
  // none was printed for files in good order.
  EXPECT_EQ(fine.err, "");
  const auto run = runTool(kBatch, withArgs({"-q", "-o", "out-cut"}, cut), dir.path());
  EXPECT_EQ(run.status, 1);
  std::map<std::string, std::string> messages;
  for (const std::string& line :
       linesOf(readFile((dir.path() / "out-cut/summary.jsonl").string()))) {
    const json row = json::parse(line);
    EXPECT_EQ(row["status"], "error") << row["input"];
    messages[row["input"]] = row["message"];
  }
  ASSERT_EQ(messages.size(), cut.size());
  // Every failure is said once, as it happens (so in any order).
  std::vector<std::string> expectedErr;
  // The map yields its inputs in sorted order and all lines share one prefix, so this list is
  // sorted as it is built and only the lines of the run need sorting.
  for (const auto& [input, message] : messages)
    expectedErr.push_back("histseg-batch: " + input + ": " + message);
  std::vector<std::string> errLines = linesOf(run.err);
  std::sort(errLines.begin(), errLines.end());
  EXPECT_EQ(errLines, expectedErr);
  for (const Case& c : cases) {
    const std::string message = messages["cut/" + std::string(c.name)];
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
  }
  EXPECT_EQ(messages["cut/bad_height.pbm"], "corrupt pbm file: the height is not a number");
}

TEST(BatchE2e, ShardsJoinToTheWholeBatch) {
  TempDir dir;
  const std::vector<std::string> inputs = mixedInputs(dir.path());
  const auto whole = runTool(kBatch, withArgs({"-q", "-o", "whole"}, inputs), dir.path());
  EXPECT_EQ(whole.status, 1);
  for (const char* k : {"1/3", "2/3", "3/3"}) {
    // Every shard is given the full list of inputs and picks its own part. One set of runs shares
    // an output directory, the other gives each shard its own: apart1, apart2 and apart3. The
    // statuses are not checked, as they depend on which shard holds broken.png.
    runTool(kBatch, withArgs({"-q", "--shard", k, "-o", "shared"}, inputs), dir.path());
    runTool(kBatch, withArgs({"-q", "--shard", k, "-o", std::string("apart") + k[0]}, inputs), dir.path());
  }
  // The README's one-liner: the header of the first file, the records of all.
  const auto joined = runTool("/bin/sh",
                              {"-c", "awk 'FNR==1 && NR!=1 {next} 1' shared/summary-shard-*-of-3.csv"},
                              dir.path());
  // The shell expands the pattern in name order, so equality with the whole summary means that
  // shards 1, 2 and 3 hold successive stretches of the sorted inputs.
  EXPECT_EQ(joined.out, readFile(dir.file("whole/summary.csv")));
  const auto apart = runTool("/bin/sh",
                             {"-c", "awk 'FNR==1 && NR!=1 {next} 1' apart*/summary-shard-*-of-3.csv"},
                             dir.path());
  EXPECT_EQ(apart.out, readFile(dir.file("whole/summary.csv")));
  auto shared = treeOf(dir.path() / "shared"), all = treeOf(dir.path() / "whole");
  for (auto* tree : {&shared, &all}) {
    for (auto it = tree->begin(); it != tree->end();) {
      // The summaries are named after the shard in one tree and not in the other, so they are left
      // out. erase() returns the next element, which keeps the iterator valid while the map
      // shrinks.
      it = it->first.rfind("summary", 0) == 0 ? tree->erase(it) : std::next(it);
    }
  }
  // Folder names must agree too. b/x.png is x-2 in the whole batch, and a shard that numbered only
  // its own inputs could call it x, or clash with a/x.txt in the shared directory.
  EXPECT_EQ(treeDifferences(shared, all), std::vector<std::string>{});
}

TEST(BatchE2e, PathsFromStandardInput) {
  TempDir dir;
  const std::vector<std::string> inputs = mixedInputs(dir.path());
  std::string list;
  // Written in reverse, so equal summaries show that the batch sorts what it reads from standard
  // input just as it does its arguments.
  for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) list += *it + "\n";
  writeFile(dir.file("list.txt"), list);
  runTool(kBatch, withArgs({"-q", "-o", "args"}, inputs), dir.path());
  runTool(kBatch, {"-q", "-o", "stdin", "-"}, dir.path(), dir.file("list.txt"));
  EXPECT_EQ(readFile(dir.file("stdin/summary.csv")), readFile(dir.file("args/summary.csv")));
}

TEST(BatchE2e, ReportBesideTheResult) {
  TempDir dir;
  writeFile(dir.file("sample.txt"), sampleText());
  const auto run = runTool(kBatch, {"-q", "--report", "-o", "out", "sample.txt"}, dir.path());
  // Only a refusal that says there is no report skips the test; any other failure falls through to
  // the assertion on the status.
  if (run.status == 2 && run.err.find("no report") != std::string::npos) {
    GTEST_SKIP() << "built without histseg-report";
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = readFile((dir.path() / "out/sample/report.html").string());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("sample.txt"), std::string::npos);
  for (const char* picture : {"blood_cells.png", "blood_cells1.png"}) {
    const vips::VImage png = vips::VImage::new_from_file((dir.path() / "out/sample" / picture).c_str());
    // The width of the grid, 170, so the pictures show the analysed cells one pixel each.
    EXPECT_EQ(png.width(), 170) << picture;
  }
  // The report is part of what the folder was made with: without it, redone.
  const json manifest = jsonFile(dir.path() / "out/sample/manifest.json");
  EXPECT_EQ(manifest["settings"]["report"], true);
  EXPECT_TRUE(manifest["files"].contains("report.html"));
  const auto plain = runTool(kBatch, {"-o", "out", "sample.txt"}, dir.path());
  EXPECT_NE(plain.err.find("1 image: 1 analysed, 0 up to date"), std::string::npos) << plain.err;
  // The redone folder replaces the old one as a whole: writing over it would have left report.html
  // behind, not listed in the new manifest.
  EXPECT_FALSE(fs::exists(dir.path() / "out/sample/report.html"));
}

TEST(BatchE2e, CropIsRecordedInTheResult) {
  TempDir dir;
  // Gray 60 fills columns 115 to 284, exactly 170 of them, with 115 white columns on either side:
  // (400 - 170) / 2 = 115, so a centred square crop meets the edges to the pixel.
  makeImage<std::uint8_t>(400, 170, 1, [](int x, int, int) { return x < 115 || x >= 285 ? 255 : 60; })
      .pngsave(dir.file("wide.png").c_str());
  ASSERT_EQ(runTool(kBatch, {"-q", "--fit", "crop", "-o", "out", "wide.png"}, dir.path()).status, 0);
  const json doc = jsonFile(dir.path() / "out/wide/result.json");
  EXPECT_EQ(doc["source"]["region"], json({{"left", 115}, {"top", 0}, {"width", 170}, {"height", 170}}));
  EXPECT_EQ(doc["source"]["resampled"], false);
  // Every counted pixel has gray 60, so a crop off by a single column would take in 170 white
  // pixels and lower this number.
  EXPECT_EQ(doc["histogram"]["raw"][60], kPixelCount);  // the white sides are cut off
  // A result folder gets the permissions of any new folder, not a private 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "out/wide").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

}  // namespace
}  // namespace histseg::batch
