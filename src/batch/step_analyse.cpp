#include "batch/steps.hpp"

#include <cstdint>
#include <string>

#include "batch/byte_text.hpp"
#include "batch/limits.hpp"
#include "histseg/constants.hpp"
#include "imageio/text_input.hpp"

namespace histseg::batch::step {

using nlohmann::json;
using namespace imageio;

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

namespace {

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

json region(int left, int top, int width, int height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}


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

// The levelling of an analysed image. The classes are the analysis's own, or those
// of the limits applied; their pixels are those of the counts the analysis was made
// from (the image's own, at its size).
Applied appliedOf(const Options& options, const Analysed& a, const Result& result) {
  Applied applied;
  applied.limits = appliedLimits(options, result);
  applied.levels = levelTable(applied.limits ? limitMarks(*applied.limits) : result.widenMarks);
  if (applied.limits) {
    applied.classes = classesOf(*applied.limits, a.counts);
    return applied;
  }
  applied.classes = result.classes;
  for (LevelClass& c : applied.classes) {
    std::uint64_t n = 0;
    for (int g = c.firstGray; g <= c.lastGray; ++g) n += a.counts[static_cast<std::size_t>(g)];
    c.pixels = static_cast<long>(n);
  }
  return applied;
}


WideCounts widened(const Histogram& h) {
  WideCounts w{};
  for (std::size_t g = 0; g < w.size(); ++g) w[g] = static_cast<std::uint64_t>(h[g]);
  return w;
}


Analysed analyseText(const Job& job, const Options& options, Analyser& analyser, Result& result) {
  if (options.channel.kind != Channel::Kind::Luma) {
    throw ChannelError("a text image is gray: it has no " + options.channel.name +
                       " channel (a gray image is analysed by luma, its own gray)");
  }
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
  a.applied = appliedOf(options, a, result);
  return a;
}

// The image of a file ready to be counted (`header` is filled as soon as the file's
// header is read, so that a failure later still reports the image's size).
void openGray(const Job& job, const Options& options, ImageHeader& header, Analysed& a) {
  // The objects hold the whole gray image anyway (with the labels, six bytes a
  // pixel): decoding it into memory at once spares decoding it again for
  // levelled.png and for the objects.
  a.image = ImageLoad::open(job.input, options.maxPixels, options.objects, header, options.level);
  a.pixelSize = header.pixelSize;
  a.width = header.width;
  a.height = header.height;
  const std::string maskFile = maskPath(job, options);
  if (!maskFile.empty()) a.image.maskBy(maskFile);
  a.image.channelBy(options.channel);
  if (header.bands >= 3) a.channel = options.channel.name;
  // The objects measure a 16-bit image in its own units: its samples are decoded
  // once, and the gray made from them in memory.
  a.image.makeGray(options.window, options.objects);
}

// The histogram and the stages. The histogram is that of every pixel (inside the
// mask, within the fit's region), scaled to the analysis's 28 900 pixels, unless the
// grid's is asked for or the region is the 170 x 170 grid itself, unmasked: then the
// grid is analysed as histseg analyses a text image, echo and all.
GrayCounts analyseGray(const Options& options, const Square& area, Analyser& analyser,
                       Result& result, Analysed& a) {
  const int usedWidth = area.side != 0 ? area.side : a.width;
  const int usedHeight = area.side != 0 ? area.side : a.height;
  const bool gridItself = usedWidth == kImageCols && usedHeight == kImageRows && !a.image.masked();
  TraceConsole console;
  Console* const trace = options.trace ? &console : nullptr;
  GrayCounts counted;
  if (options.histogram == Options::HistogramOf::Grid || gridItself) {
    analyser.analyse(a.image.grid(options.fit), result, trace);
    if (gridItself) {
      for (const auto& row : result.image) {
        for (const std::int32_t v : row) ++counted.counts[static_cast<std::size_t>(v)];
      }
      counted.counted = kPixelCount;
    }
  } else {
    counted = a.image.counts(area);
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
                   const Square& area, const GrayCounts& counted, Analysed& a) {
  const bool wide = a.image.windowed();
  const bool masked = a.image.masked();
  if (options.histogram == Options::HistogramOf::Image) {
    ImageFigures figures;
    for (const LevelClass& c : a.applied.classes) {
      figures.classPixels.push_back(static_cast<std::uint64_t>(c.pixels));
    }
    figures.counted = counted.counted;
    figures.unclassified = a.counts[0];  // gray 0: in no class
    if (masked) figures.maskPixels = counted.counted;
    if (wide) figures.window = windowText(a.image.window());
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
              {"level", header.level},
              {"levels", header.levels},
              {"pixel_size_um", header.pixelSize ? json(*header.pixelSize) : json(nullptr)},
              {"window", wide ? windowJson(a.image.window()) : json(nullptr)},
              {"channel", a.channel.empty() ? json(nullptr) : json(a.channel)},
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
  openGray(job, options, header, a);
  const Square area = options.fit == Fit::Crop ? centredSquare(header.width, header.height)
                                               : Square{0, 0, 0};
  const GrayCounts counted = analyseGray(options, area, analyser, result, a);
  a.applied = appliedOf(options, a, result);
  describeImage(job, options, header, area, counted, a);
  return a;
}

}  // namespace

Analysed analyseInput(const Job& job, const Options& options, Analyser& analyser,
                      Result& result, ImageHeader& header) {
  return isTextImage(job.input) ? analyseText(job, options, analyser, result)
                                : analyseImageFile(job, options, analyser, result, header);
}

}  // namespace histseg::batch::step
