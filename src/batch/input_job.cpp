#include "batch/input_job.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "batch/byte_text.hpp"
#include "imageio/gray_image.hpp"
#include "batch/flags.hpp"
#include "batch/inputs.hpp"
#include "batch/limits.hpp"
#include "batch/objects_out.hpp"
#include "batch/output_folder.hpp"
#include "json/result_json.hpp"
#include "batch/summary.hpp"
#include "imageio/text_input.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#ifdef HISTSEG_BATCH_REPORT
#include "report/layout.hpp"
#include "report/run.hpp"
#endif

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace imageio;

namespace {

constexpr char kTool[] = "histseg-batch";
using Clock = std::chrono::steady_clock;

// The trace of one analysis, kept whole; the pauses return at once, as histseg's do
// with standard input at its end. Error lines reach the result's messages anyway.
class TraceConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override { text_.append(text, length); }
  void pause() override {}
  void error(const char*, std::size_t) override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string dumpJson(const json& doc) {
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json region(int left, int top, int width, int height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}


// What an analysis leaves for its folder.
struct Analysed {
  bool text = false;
  bool fromCounts = false;  // the stages ran on counts: no 170 x 170 image to write
  std::string inputText;    // a text input's bytes, for --trace
  vips::VImage decoded;     // the gray image in memory, when small enough to keep
  vips::VImage mask;        // the mask, in memory with the image
  vips::VImage samples;     // with --objects, a 16-bit gray image's own samples in memory
  SampleWindow window;      // resolved, for a 16-bit image read again
  json source;              // result.json's "source"
  int width = 0;
  int height = 0;
  std::string trace;
  std::optional<ImageFigures> figures;  // the image's own, with its histogram
  WideCounts counts{};  // what the classes' pixels are counted from
};

// The limits the image is levelled by in place of its analysis's own: those of
// --limits-from, or its own refined under --limits refined; none otherwise.
std::optional<std::vector<int>> appliedLimits(const Options& options, const Result& result) {
  if (!options.limits.empty()) return options.limits;
  if (!options.refined) return std::nullopt;
  const Marks refined = refinedLimits(result);
  std::vector<int> limits;
  for (int g = 1; g < kMaxLevel; ++g) {
    if (refined[static_cast<std::size_t>(g)] != kNoMark) limits.push_back(g);
  }
  return limits;
}

// The classes of the levelling: the analysis's own, or those of appliedLimits.
// Their pixels are those of the counts the analysis was made from (the image's own,
// at its size).
std::vector<LevelClass> appliedClasses(const Options& options, const Analysed& a,
                                       const Result& result) {
  if (const auto limits = appliedLimits(options, result)) return classesOf(*limits, a.counts);
  std::vector<LevelClass> classes = result.classes;
  for (LevelClass& c : classes) {
    std::uint64_t n = 0;
    for (int g = c.firstGray; g <= c.lastGray; ++g) n += a.counts[static_cast<std::size_t>(g)];
    c.pixels = static_cast<long>(n);
  }
  return classes;
}

LevelTable appliedLevels(const Options& options, const Result& result) {
  const auto limits = appliedLimits(options, result);
  return levelTable(limits ? limitMarks(*limits) : result.widenMarks);
}

WideCounts widened(const Histogram& h) {
  WideCounts w{};
  for (int g = 0; g < kLevels; ++g) w[static_cast<std::size_t>(g)] = static_cast<std::uint64_t>(h[static_cast<std::size_t>(g)]);
  return w;
}

// The mask of `job`'s input, or "" for none. Throws ImageError when the suffix
// finds several.
std::string maskPath(const Job& job, const Options& options) {
  if (!options.mask.empty()) return options.mask;
  if (options.maskSuffix.empty()) return "";
  const MaskSearch found = findMask(job.input, options.maskSuffix);
  if (found.path.empty()) {
    std::string names;
    for (const std::string& c : found.candidates) names += (names.empty() ? "" : ", ") + c;
    throw ImageError("mask: more than one file could be its mask (" + names + "): keep one");
  }
  return found.path;
}

std::string windowText(const SampleWindow& w) {
  if (w.kind == SampleWindow::Kind::HighByte) return "high-byte";
  return std::to_string(w.lo) + ":" + std::to_string(w.hi);
}


Analysed analyseText(const Job& job, const Options& options, Analyser& analyser, Result& result) {
  Analysed a;
  a.text = true;
  a.inputText = readTextInput(job.input);
  TraceConsole console;
  analyser.analyseText(a.inputText, job.input.c_str(), result, options.trace ? &console : nullptr);
  a.trace = console.text();
  a.counts = widened(result.raw);
  a.width = kImageCols;
  a.height = kImageRows;
  a.source = {{"format", "text"}, {"width", kImageCols},        {"height", kImageRows},
              {"bands", 1},       {"bits", nullptr},            {"fit", fitName(options.fit)},
              {"region", region(0, 0, kImageCols, kImageRows)}, {"resampled", false}};
  return a;
}

// The image of a file ready to be counted: its header, its mask and its gray image,
// both in memory when small enough (`header` is filled as soon as the file's header
// is read, so that a failure later still reports the image's size).
//
// A 16-bit image's automatic window is resolved on its samples (inside the mask)
// first. The decoders read a file once, front to back, so the pass that makes the
// gray image cannot read the same decoding again: the samples are held in memory
// for it when they fit, else the file is opened anew for it (and a mask that is not
// held in memory too).
void openGray(const Job& job, const Options& options, ImageHeader& header, Analysed& a,
              vips::VImage& gray, vips::VImage& mask) {
  vips::VImage image = openImage(job.input, options.maxPixels, header);
  a.width = header.width;
  a.height = header.height;
  // The objects hold the whole gray image anyway (with the labels, six bytes a
  // pixel): decoding it into memory at once spares decoding it again for
  // levelled.png and for the objects.
  const bool inMemory =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) <=
          kInMemoryPixels ||
      options.objects;
  const std::string maskFile = maskPath(job, options);
  if (!maskFile.empty()) {
    mask = openMask(maskFile, header.width, header.height, options.maxPixels);
    if (inMemory) mask = decodedInMemory(mask);
    a.mask = mask;
  }
  const bool windowed = image.format() == VIPS_FORMAT_USHORT &&
                        (options.window.kind == SampleWindow::Kind::Auto ||
                         options.window.kind == SampleWindow::Kind::Full);
  // Samples that fit are decoded once and read there twice; the rest from the file
  // opened again (and a mask not held in memory with it).
  const bool samplesHeld = windowed && inMemory && samplesFitInMemory(image);
  if (samplesHeld) image = decodedInMemory(image);
  a.window = resolvedWindow(image, mask.is_null() ? nullptr : &mask, options.window);
  if (windowed && !samplesHeld) {
    ImageHeader again;
    image = openImage(job.input, options.maxPixels, again);
    if (!maskFile.empty() && !inMemory) {
      mask = openMask(maskFile, header.width, header.height, options.maxPixels);
      a.mask = mask;
    }
  }
  // The objects measure a 16-bit image in its own units: its samples are decoded
  // once, and the gray made from them in memory.
  if (options.objects && image.format() == VIPS_FORMAT_USHORT && image.bands() == 1) {
    a.samples = image.copy_memory();
    image = a.samples;
  }
  gray = grayOf(image, a.window);
  if (inMemory) {
    gray = decodedInMemory(gray);
    a.decoded = gray;
  }
}

// The histogram and the stages. The histogram is that of every pixel (inside the
// mask, within the fit's region), scaled to the analysis's 28 900 pixels, unless the
// grid's is asked for or the region is the 170 x 170 grid itself, unmasked: then the
// grid is analysed as histseg analyses a text image, echo and all.
GrayCounts analyseGray(const Options& options, const vips::VImage& gray, const vips::VImage& mask,
                       const Square& area, Analyser& analyser, Result& result, Analysed& a) {
  const int usedWidth = area.side != 0 ? area.side : a.width;
  const int usedHeight = area.side != 0 ? area.side : a.height;
  const bool gridItself = usedWidth == kImageCols && usedHeight == kImageRows && mask.is_null();
  TraceConsole console;
  Console* const trace = options.trace ? &console : nullptr;
  GrayCounts counted;
  if (options.histogram == Options::HistogramOf::Grid || gridItself) {
    analyser.analyse(analysisGrid(gray, options.fit), result, trace);
    if (gridItself) {
      for (const auto& row : result.image) {
        for (const std::int32_t v : row) ++counted.counts[static_cast<std::size_t>(v)];
      }
      counted.counted = kPixelCount;
    }
  } else {
    counted = countGrays(gray, mask.is_null() ? nullptr : &mask, area);
    if (counted.counted == 0) throw ImageError("no pixel inside the mask");
    analyser.analyseCounts(counted.counts, result, trace);
    a.fromCounts = true;
  }
  a.trace = console.text();
  a.counts = options.histogram == Options::HistogramOf::Grid ? widened(result.raw) : counted.counts;
  return counted;
}

json windowJson(const SampleWindow& used) {
  const char* kind = used.kind == SampleWindow::Kind::Auto    ? "auto"
                     : used.kind == SampleWindow::Kind::Full  ? "full"
                     : used.kind == SampleWindow::Kind::Fixed ? "fixed"
                                                              : "high-byte";
  return {{"kind", kind}, {"lo", used.lo}, {"hi", used.hi}};
}

// The image's own figures and result.json's "source".
void describeImage(const Job& job, const Options& options, const ImageHeader& header,
                   const Square& area, const GrayCounts& counted, const Result& result,
                   Analysed& a) {
  const bool wide = header.bits == 16;
  const bool masked = !a.mask.is_null();
  if (options.histogram == Options::HistogramOf::Image) {
    ImageFigures figures;
    for (const LevelClass& c : appliedClasses(options, a, result)) {
      figures.classPixels.push_back(static_cast<std::uint64_t>(c.pixels));
    }
    figures.counted = counted.counted;
    figures.unclassified = a.counts[0];  // gray 0: in no class
    if (masked) figures.maskPixels = counted.counted;
    if (wide) figures.window = windowText(a.window);
    a.figures = figures;
  }
  const int usedWidth = area.side != 0 ? area.side : header.width;
  const int usedHeight = area.side != 0 ? area.side : header.height;
  const bool resampled = options.histogram == Options::HistogramOf::Grid &&
                         (usedWidth != kImageCols || usedHeight != kImageRows);
  a.source = {{"format", header.format},
              {"width", header.width},
              {"height", header.height},
              {"bands", header.bands},
              {"bits", header.bits},
              {"fit", fitName(options.fit)},
              {"region", region(area.left, area.top, usedWidth, usedHeight)},
              {"resampled", resampled},
              {"histogram", options.histogram == Options::HistogramOf::Grid ? "grid" : "image"},
              {"window", wide ? windowJson(a.window) : json(nullptr)},
              {"mask", masked ? json{{"path", escapeBytes(maskPath(job, options))},
                                     {"pixels_in", counted.counted},
                                     {"pixels_out", counted.masked}}
                              : json(nullptr)}};
  if (a.figures) {
    a.source["pixels_counted"] = a.figures->counted;
    a.source["class_pixels"] = a.figures->classPixels;
    a.source["unclassified_pixels"] = a.figures->unclassified;
  }
}

Analysed analyseImageFile(const Job& job, const Options& options, Analyser& analyser,
                          Result& result, ImageHeader& header) {
  Analysed a;
  vips::VImage gray, mask;
  openGray(job, options, header, a, gray, mask);
  const Square area = options.fit == Fit::Crop ? centredSquare(header.width, header.height)
                                               : Square{0, 0, 0};
  const GrayCounts counted = analyseGray(options, gray, mask, area, analyser, result, a);
  describeImage(job, options, header, area, counted, result, a);
  return a;
}

// The gray image and mask of an image file for a pass after the analysis: those in
// memory, or both streamed from their files again.
void grayAgain(const Job& job, const Options& options, const Analysed& a, vips::VImage& gray,
               vips::VImage& mask) {
  gray = a.decoded;
  mask = a.mask;
  if (!gray.is_null()) return;
  ImageHeader again;
  gray = grayOf(openImage(job.input, options.maxPixels, again), a.window);
  const std::string maskFile = maskPath(job, options);
  if (!maskFile.empty()) mask = openMask(maskFile, a.width, a.height, options.maxPixels);
}

// The levelled image: a text input's grid, or every pixel of an image file levelled
// by the class limits of the analysis, from memory or streamed from the file again.
void writeLevelled(TempFolder& folder, const Job& job, const Options& options, Analysed& a,
                   const Result& result) {
  const LevelTable levels = appliedLevels(options, result);
  if (a.text) {
    Image levelled = result.levelled;
    if (appliedLimits(options, result)) {
      for (std::size_t y = 0; y < levelled.size(); ++y) {
        for (std::size_t x = 0; x < levelled[y].size(); ++x) {
          const std::int32_t g = result.image[y][x];
          levelled[y][x] = g >= 0 && g < kLevels ? levels[static_cast<std::size_t>(g)] : 0;
        }
      }
    }
    folder.write(kLevelledPng, levelledGridPng(levelled, levels));
    return;
  }
  vips::VImage gray, mask;
  grayAgain(job, options, a, gray, mask);
  writeLevelledPng(mask.is_null() ? gray : maskedGray(gray, mask), levels,
                   folder.file(kLevelledPng));
  folder.recordFile(kLevelledPng);
}

// What the report shows of the objects, when the build has a report.
#ifdef HISTSEG_BATCH_REPORT
using ReportObjects = report::ObjectsSection;
#else
struct ReportObjects {};
#endif

#if defined(HISTSEG_BATCH_OBJECTS) && defined(HISTSEG_BATCH_REPORT)
// The report's section of the objects: their picture over the gray image and, per
// class (those without objects here too, as in the summary row), the figures of
// the summary row with the number touching the border.
ReportObjects reportObjects(const objects::Objects& found, const std::vector<std::int32_t>& absent,
                            const objects::GrayView& gray) {
  ReportObjects section;
  objects::OutlinePicture picture =
      objects::outlinePicture(found, gray, static_cast<std::size_t>(report::kObjectsPictureMaxSide));
  section.width = static_cast<int>(picture.width);
  section.height = static_cast<int>(picture.height);
  section.gray = std::move(picture.gray);
  section.outline = std::move(picture.outline);
  section.imageWidth = found.width;
  section.imageHeight = found.height;
  section.pixelSize = found.pixelSize;
  std::vector<std::int64_t> areas;
  for (const objects::ClassCount& c : found.classes) {
    std::int64_t border = 0;
    for (const objects::Object& o : found.objects) border += o.level == c.level && o.border ? 1 : 0;
    section.classes.push_back({c.level, c.count, c.medianArea, border});
  }
  for (const std::int32_t level : absent) section.classes.push_back({level, 0, std::nan(""), 0});
  std::sort(section.classes.begin(), section.classes.end(),
            [](const auto& l, const auto& r) { return l.level < r.level; });
  for (const objects::Object& o : found.objects) {
    areas.push_back(o.area);
    section.total.border += o.border ? 1 : 0;
  }
  section.total.count = static_cast<std::int64_t>(found.objects.size());
  section.total.medianArea = objects::medianArea(std::move(areas));
  return section;
}
#endif

#ifdef HISTSEG_BATCH_OBJECTS
// The objects of the class map: objects.csv and labels.tif, and the counts for the
// summary row; with `onReport`, also what the report shows of them. The class map is
// the whole image levelled (0 outside the mask), held in memory with the gray image
// and the labels, whatever the image's size.
// The gray image and mask the objects are measured on, in memory: the text image's
// grid, or the image decoded for the analysis (openGray keeps every image in memory
// when objects are asked for).
void objectImages(const Analysed& a, const Result& result, vips::VImage& gray, vips::VImage& mask) {
  gray = a.decoded;
  mask = a.mask;
  if (a.text) gray = gridImage(result.image);
}

// The objects of the class map, for the levels asked for that the map holds (all
// those chosen with auto); `absent` gets the levels asked for that it lacks.
objects::Objects findIn(const objects::ClassMapView& classMap, const std::array<bool, 65536>& present,
                        const objects::GrayView& grayView, const objects::SampleView* samples,
                        const Options& options, std::vector<std::int32_t>& absent) {
  // A level asked for that this image lacks has no objects here, rather than failing
  // the image: images of a batch need not all hold every class.
  objects::Options wanted = options.objectOptions;
  if (!wanted.levels.empty()) {
    std::vector<std::int32_t> kept;
    for (const std::int32_t level : wanted.levels) {
      (level < 65536 && present[static_cast<std::size_t>(level)] ? kept : absent).push_back(level);
    }
    wanted.levels = kept;
  }
  if (!options.objectOptions.levels.empty() && wanted.levels.empty()) {
    objects::Objects none;
    none.width = grayView.width;
    none.height = grayView.height;
    none.labels.assign(grayView.width * grayView.height, 0);
    none.pixelSize = wanted.pixelSize;
    return none;
  }
  return objects::findObjects(classMap, wanted, &grayView, samples);
}

// Not const: libvips takes the labels as writable memory, though it only reads them.
void writeLabels(TempFolder& folder, objects::Objects& found) {
  try {
    vips::VImage::new_from_memory(found.labels.data(), found.labels.size() * sizeof(std::uint32_t),
                                  static_cast<int>(found.width), static_cast<int>(found.height), 1,
                                  VIPS_FORMAT_UINT)
        .tiffsave(folder.file(kLabelsTif).c_str(),
                  vips::VImage::option()
                      ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                      // Labels are long runs: the fastest level packs them nearly as
                      // tight, at a fraction of the time.
                      ->set("level", 1));
  } catch (const vips::VError&) {
    vips_error_clear();
    throw ImageError(std::string(kLabelsTif) + " could not be written");
  }
  folder.recordFile(kLabelsTif);
}

// The summary row's figures: per level asked for or found, ascending, the count and
// the median area (null without objects).
ObjectCounts objectCounts(const objects::Objects& found, const std::vector<std::int32_t>& absent) {
  ObjectCounts out;
  std::vector<std::pair<std::int32_t, std::pair<std::int64_t, double>>> perClass;
  for (const objects::ClassCount& c : found.classes) perClass.push_back({c.level, {c.count, c.medianArea}});
  for (const std::int32_t level : absent) perClass.push_back({level, {0, std::nan("")}});
  std::sort(perClass.begin(), perClass.end());
  for (const auto& [level, figures] : perClass) {
    out.levels.push_back(level);
    out.counts.push_back(figures.first);
    out.medianAreas.push_back(std::isfinite(figures.second) ? std::optional(figures.second)
                                                            : std::nullopt);
  }
  out.total = found.objects.size();
  out.choice = found.choice;
  out.droppedSmall = static_cast<std::uint64_t>(found.droppedSmall);
  out.droppedSpecks = static_cast<std::uint64_t>(found.droppedSpecks);
  out.droppedBorder = static_cast<std::uint64_t>(found.droppedBorder);
  return out;
}

// result.json's "objects": how the classes were chosen and what was dropped.
json objectsRecord(const objects::Objects& found) {
  return {{"choice", found.choice},
          {"background", found.background != 0 ? json(found.background) : json(nullptr)},
          {"levels", found.levels},
          {"speck_levels", found.speckLevels},
          {"min_area", found.minArea},
          {"split_height", found.splitHeight > 0 ? json(found.splitHeight) : json(nullptr)},
          {"objects", found.objects.size()},
          {"dropped",
           {{"small", found.droppedSmall}, {"specks", found.droppedSpecks},
            {"border", found.droppedBorder}}}};
}

// The objects' files; returns the summary row's figures, and `record` gets
// result.json's "objects".
ObjectCounts writeObjects(TempFolder& folder, const Options& options, const Analysed& a,
                          const Result& result, [[maybe_unused]] ReportObjects* onReport,
                          json& record) {
  vips::VImage gray, mask;
  objectImages(a, result, gray, mask);
  const auto width = static_cast<std::size_t>(gray.width());
  const auto height = static_cast<std::size_t>(gray.height());
  const auto* grays = static_cast<const std::uint8_t*>(gray.data());
  const auto* inside = mask.is_null() ? nullptr : static_cast<const std::uint8_t*>(mask.data());
  const LevelTable levels = appliedLevels(options, result);
  // Unmasked, the class map is the gray image seen through the levels; a mask's
  // pixels outside get level 0 in a map of its own.
  std::vector<std::uint16_t> classMap(inside != nullptr ? width * height : 0);
  std::array<bool, 65536> present{};
  if (inside != nullptr) {
    for (std::size_t i = 0; i < classMap.size(); ++i) {
      classMap[i] = static_cast<std::uint16_t>(inside[i] == 0 ? 0 : levels[grays[i]]);
      present[classMap[i]] = true;
    }
  } else {
    std::array<bool, 256> seen{};
    for (std::size_t i = 0; i < width * height; ++i) seen[grays[i]] = true;
    for (std::size_t g = 0; g < seen.size(); ++g) {
      if (seen[g]) present[static_cast<std::size_t>(levels[g])] = true;
    }
  }
  const objects::ClassMapView view =
      inside != nullptr ? objects::classMapView(classMap.data(), width, height)
                        : objects::levelledGrayView(grays, levels.data(), width, height);
  std::vector<std::int32_t> absent;
  const objects::GrayView grayView{grays, width, height, 0};
  objects::SampleView sampleView;
  if (!a.samples.is_null()) {
    sampleView = {static_cast<const std::uint16_t*>(a.samples.data()), width, height, 0};
  }
  objects::Objects found =
      findIn(view, present, grayView, a.samples.is_null() ? nullptr : &sampleView, options, absent);
  // The class map is not needed past here, and the picture's scaling wants room.
  std::vector<std::uint16_t>().swap(classMap);
#ifdef HISTSEG_BATCH_REPORT
  if (onReport != nullptr) *onReport = reportObjects(found, absent, grayView);
#endif
  const std::string table = objects::objectsCsv(found);
  folder.write(kObjectsCsv, table);
  writeLabels(folder, found);
#ifdef HISTSEG_BATCH_EXPORTS
  if (options.exports != 0) writeObjectExports(folder, found, table, grays, options.exports);
#endif
  record = objectsRecord(found);
  return objectCounts(found, absent);
}
#endif

#ifdef HISTSEG_BATCH_REPORT
// The pictures of an image analysed by the histogram of its pixels: the region
// analysed (the whole image, or the square of --fit crop), scaled as the objects'
// picture is, its class map under the analysis's limits (0 outside the mask), and
// the counts the analysis was made from.
report::ImagePictures reportPictures(const Job& job, const Options& options, const Analysed& a,
                                     const Result& result) {
  vips::VImage gray, mask;
  grayAgain(job, options, a, gray, mask);
  if (options.fit == Fit::Crop) {
    const Square s = centredSquare(a.width, a.height);
    try {
      gray = gray.extract_area(s.left, s.top, s.side, s.side);
      if (!mask.is_null()) mask = mask.extract_area(s.left, s.top, s.side, s.side);
    } catch (const vips::VError&) {
      vips_error_clear();
      throw ImageError("the square of the image cannot be read for the report");
    }
  }
  const GrayPicture p =
      grayPicture(gray, mask.is_null() ? nullptr : &mask, report::kObjectsPictureMaxSide);
  const LevelTable levels = levelTable(result.widenMarks);
  report::ImagePictures pictures;
  pictures.width = p.width;
  pictures.height = p.height;
  pictures.gray = p.averaged;
  pictures.levels.reserve(p.nearest.size());
  for (const std::uint8_t g : p.nearest) pictures.levels.push_back(levels[g]);
  pictures.imageWidth = static_cast<std::size_t>(gray.width());
  pictures.imageHeight = static_cast<std::size_t>(gray.height());
  pictures.grays = a.counts;
  return pictures;
}
#endif

// The report's page and pictures, with the objects' section when `objects` is given;
// false with `reason` set when it cannot be made.
bool writeReport([[maybe_unused]] TempFolder& folder, [[maybe_unused]] const Job& job,
                 [[maybe_unused]] const Options& options, [[maybe_unused]] const Analysed& a,
                 [[maybe_unused]] const Result& result,
                 [[maybe_unused]] const ReportObjects* objects,
                 [[maybe_unused]] std::string& reason) {
#ifdef HISTSEG_BATCH_REPORT
  report::ReportFiles files;
  report::ReportNames names;
  names.title = fs::path(job.input).filename().string();
  names.objects = objects;
  // The page's classes and levelled picture stay the analysis's; the refined limits
  // are drawn beside its limits.
  const std::optional<std::vector<int>> refined =
      options.refined ? appliedLimits(options, result) : std::nullopt;
  if (refined) names.refined = &*refined;
  // A grid analysed is drawn as histseg-report draws it; else the image itself.
  std::optional<report::ImagePictures> pictures;
  if (a.fromCounts) names.image = &pictures.emplace(reportPictures(job, options, a, result));
  if (!report::buildReport(result, names, files, reason)) return false;
  if (objects != nullptr) {
    folder.write(report::kObjectsPngName,
                 std::string(files.objectsPng.begin(), files.objectsPng.end()));
  }
  folder.write(kReportFile, files.html);
  folder.write(report::kInputPngName, std::string(files.inputPng.begin(), files.inputPng.end()));
  folder.write(report::kLevelledPngName,
               std::string(files.levelledPng.begin(), files.levelledPng.end()));
#endif
  return true;
}

// Writes every file of the folder under its temporary name; returns the summary row
// and leaves the manifest's record of the files to the caller.
SummaryRow writeFiles(TempFolder& folder, const Job& job, const Options& options, Analysed& a,
                      const Result& result, const json& objectsDoc) {
  folder.write(kRawHistFile, histogramText(result.raw));
  folder.write(kSmoothHistFile, histogramText(result.smoothed));
  folder.write(kOutHistFile, histogramText(Histogram{}));
  writeLevelled(folder, job, options, a, result);
  json doc = histseg::json::resultToJson(result);
  doc["input"] = escapeBytes(job.input);
  doc["source"] = a.source;
  if (!objectsDoc.is_null()) doc["objects"] = objectsDoc;
  std::vector<LevelClass> applied = appliedClasses(options, a, result);
  const std::optional<std::vector<int>> given = appliedLimits(options, result);
  const bool ownLimits = !given;
  if (!ownLimits) {
    json classes = json::array();
    for (const LevelClass& c : applied) {
      classes.push_back({{"first_gray", c.firstGray}, {"last_gray", c.lastGray},
                         {"level", c.level}, {"pixels", c.pixels}});
    }
    if (options.refined) {
      doc["source"]["limits_refined"] = {{"limits", *given},
                                         {"classes", classes}};
    } else {
      doc["source"]["limits_from"] = {{"path", options.limitsListed
                                                   ? json(nullptr)
                                                   : json(escapeBytes(options.limitsFrom))},
                                      {"limits", options.limits},
                                      {"classes", classes}};
    }
  }
  SummaryRow row = okRow(job.input, job.folder, a.width, a.height, result,
                         a.figures ? &*a.figures : nullptr, ownLimits ? nullptr : &applied);
  // empty_field is read from the classes result.json holds: the applied limits' own.
  row.flags = flagsOf(result, a.source["region"]["width"].get<std::int64_t>(),
                      a.source["region"]["height"].get<std::int64_t>(),
                      a.source["resampled"].get<bool>(), ownLimits ? nullptr : &applied);
  addUnclassified(*row.flags, a.figures
                                  ? a.figures->unclassified
                                  : static_cast<std::uint64_t>(std::max(result.unclassified, 0L)));
  doc["source"]["flags"] = *row.flags;
  doc["source"]["unclassified_share"] = **row.unclassified;
  folder.write(kResultJson, dumpJson(doc));
  if (options.trace) {
    folder.write(kTraceFile, a.trace);
    // Only an analysed 170 x 170 image has histseg's input and levelled text.
    if (!a.fromCounts) {
      folder.write(kInputFile, a.text ? a.inputText : imageText(result.image));
      folder.write(kLevelledFile, levelledText(result.levelled));
    }
  }
  // histseg takes a text that ends early without a word (its cells left 0); a batch
  // of many files says it, so that an empty or cut file does not pass unseen.
  if (a.text && result.read.stored < kPixelCount) {
    addRowMessage(row, job.input + ": " + std::to_string(result.read.stored) + " values for the " +
                           std::to_string(kPixelCount) + " pixels of the image; the other " +
                           std::to_string(kPixelCount - result.read.stored) + " are 0");
  }
  return row;
}

}  // namespace

std::uint64_t peakRssBytes() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

void analyseOnly(const Job& job, const Options& options, Analyser& analyser, Result& result) {
  ImageHeader header;
  if (isTextImage(job.input)) {
    InputStamp stamp;
    std::string error;
    if (!stampOf(job.input, stamp, error)) throw ImageError(error);
    analyseText(job, options, analyser, result);
  } else {
    analyseImageFile(job, options, analyser, result, header);
  }
  if (!result.completed) throw ImageError("the analysis did not complete");
}

json objectSettings(const Options& options) {
  if (!options.objects) return nullptr;
  const objects::Options& o = options.objectOptions;
  json settings = {{"levels", o.levels},
          {"side", o.levels.empty() ? json(objects::sideName(o.side)) : json(nullptr)},
          {"join", o.join},
          {"split", o.split},
          {"keep_holes", o.keepHoles},
          {"split_height", o.splitHeight ? json(*o.splitHeight) : json(nullptr)},
          {"min_distance", o.minDistance ? json(*o.minDistance) : json(nullptr)},
          {"min_area", o.minArea ? json(*o.minArea) : json(nullptr)},
          {"drop_border", o.dropBorder},
          {"pixel_size", o.pixelSize ? json(*o.pixelSize) : json(nullptr)}};
  // Only with --export, so that folders made without it stay up to date.
  if (options.exports != 0) settings["export"] = options.exports;
  return settings;
}

json folderSettings(const Options& options) {
  std::string mask = "none";
  if (!options.mask.empty()) mask = "file:" + escapeBytes(options.mask);
  if (!options.maskSuffix.empty()) mask = "suffix:" + escapeBytes(options.maskSuffix);
  const SampleWindow& w = options.window;
  return {{"fit", fitName(options.fit)},
          {"trace", options.trace},
          {"report", options.report},
          {"histogram", options.histogram == Options::HistogramOf::Grid ? "grid" : "image"},
          {"window", w.kind == SampleWindow::Kind::Auto   ? std::string("auto")
                     : w.kind == SampleWindow::Kind::Full ? std::string("full")
                                                          : windowText(w)},
          {"mask", mask},
          {"limits", options.refined        ? json("refined")
                     : options.limits.empty() ? json(nullptr)
                                              : json(options.limits)},
          {"objects", objectSettings(options)}};
}

namespace {

// What says whether a folder is up to date: the input's stamp, the settings it was
// made with and its mask's stamp (null without a mask).
struct Freshness {
  InputStamp stamp;
  json settings;
  json maskStamp;
};

// False, with `error` set, when the input or its mask cannot be looked at.
bool freshnessOf(const Job& job, const Options& options, Freshness& f, std::string& error) {
  if (!stampOf(job.input, f.stamp, error)) return false;
  f.settings = folderSettings(options);
  // A folder is made from its mask too: a changed mask redoes it.
  f.maskStamp = nullptr;
  const std::string maskFile = isTextImage(job.input) ? "" : maskPath(job, options);
  if (!maskFile.empty()) {
    InputStamp m;
    if (!stampOf(maskFile, m, error)) {
      error = "mask: " + maskFile + ": " + error;
      return false;
    }
    f.maskStamp = {{"size", m.size}, {"mtime_ns", m.mtimeNs}};
  }
  return true;
}

bool upToDate(const std::string& target, const json& manifest,
              const std::optional<SummaryRow>& row, const Job& job, const Options& options,
              const Freshness& f) {
  return !options.force && row && manifest.value("mask_stamp", json()) == f.maskStamp &&
         isUpToDate(target, manifest, job.input, f.stamp, f.settings) &&
         // a row without these is of an older version (its 16-bit window too)
         row->flags && row->unclassified;
}

// Every file of the analysed input but the manifest, under temporary names; returns
// the summary row, or nullopt with `failure` set when the report cannot be made.
std::optional<SummaryRow> writeAnalysed(TempFolder& folder, const Job& job,
                                        const Options& options, Analysed& a,
                                        const Result& result, std::string& failure) {
  // The objects first: result.json records how their classes were chosen.
  std::optional<ReportObjects> shown;
  std::optional<ObjectCounts> objectFigures;
  json objectsDoc;
#ifdef HISTSEG_BATCH_OBJECTS
  if (options.objects) {
    objectFigures = writeObjects(folder, options, a, result,
                                 options.report ? &shown.emplace() : nullptr, objectsDoc);
  }
#endif
  SummaryRow row = writeFiles(folder, job, options, a, result, objectsDoc);
  row.objects = std::move(objectFigures);
  if (options.report) {
    std::string reason;
    if (!writeReport(folder, job, options, a, result, shown ? &*shown : nullptr, reason)) {
      failure = "report: " + reason;
      return std::nullopt;
    }
  }
  return row;
}

// The manifest, written last: what the folder was made from, its files and row.
void writeManifestOf(TempFolder& folder, const Job& job, const Freshness& f,
                     const SummaryRow& row, Clock::time_point started) {
  json record = makeManifest(job.input, f.stamp, f.settings, folder.files(), toJson(row));
  if (!f.maskStamp.is_null()) record["mask_stamp"] = f.maskStamp;
  // For sizing a scheduler's request: this image's time, and the process's peak
  // memory so far (the batch's own, not this image's alone, with several workers).
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  record["timing"] = {{"wall_seconds", std::round(seconds * 1000) / 1000},
                      {"peak_rss_bytes", peakRssBytes()}};
  folder.write(kManifestName, dumpJson(record));
}

}  // namespace

SummaryRow processInput(const Job& job, const Options& options, Analyser& analyser,
                        Result& scratch, Outcome& outcome) {
  outcome = Outcome::Failed;
  const auto started = Clock::now();
  const std::string target = options.outDir + "/" + job.folder;
  FolderState state = FolderState::Missing;
  ImageHeader header;
  std::optional<int> width, height;
  // A failed input leaves no folder: an older one of ours would describe another
  // version of the file, or other settings.
  const auto failed = [&](const std::string& message) {
    if (state == FolderState::Ours) removeFolder(options.outDir, job.folder);
    if (!width && header.width > 0) {
      width = header.width;
      height = header.height;
    }
    return errorRow(job.input, width, height, message);
  };
  try {
    json manifest;
    state = inspectFolder(target, manifest);
    if (state == FolderState::InTheWay) {
      return errorRow(job.input, std::nullopt, std::nullopt,
                      target + " is in the way: not a result folder of " + kTool +
                          " (left as it is)");
    }
    Freshness fresh;
    std::string error;
    if (!freshnessOf(job, options, fresh, error)) return failed(error);
    if (state == FolderState::Ours) {
      // A recorded row this version cannot read is redone, as a stale one is.
      const std::optional<SummaryRow> recorded = fromJson(manifest.value("row", json()));
      if (upToDate(target, manifest, recorded, job, options, fresh)) {
        outcome = Outcome::UpToDate;
        return *recorded;
      }
    }

    Analysed a = isTextImage(job.input) ? analyseText(job, options, analyser, scratch)
                                        : analyseImageFile(job, options, analyser, scratch, header);
    width = a.width;
    height = a.height;
    if (!scratch.completed) return failed("the analysis did not complete");

    TempFolder folder(options.outDir, job.folder);
    const std::optional<SummaryRow> row = writeAnalysed(folder, job, options, a, scratch, error);
    if (!row) return failed(error);
    writeManifestOf(folder, job, fresh, *row, started);
    folder.commit(target, state == FolderState::Ours);
    outcome = Outcome::Analysed;
    return *row;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace histseg::batch
