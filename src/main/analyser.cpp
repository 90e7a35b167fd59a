// The library's entry points over the driver.
#include <algorithm>
#include <memory>
#include <string>

#include "histseg/histseg.hpp"
#include "histseg/version.hpp"
#include "histogram/scaling.hpp"
#include "level/levelling.hpp"
#include "level/refinement.hpp"
#include "main/pipeline.hpp"
#include "read/reader.hpp"
#include "write/output_files.hpp"

namespace histseg {
namespace {


// Clears a result where it stands: a fresh Result built aside and moved in would be a
// quarter of a megabyte on the stack, touched anew on every call.
void reset(Result& result) {
  std::destroy_at(&result);
  std::construct_at(&result);
}

// Runs the stages after the read (or, with `histogramGiven`, from arrays.Hist on).
void analyseRead(ExpRows& rows, Console& console, Result& result, RunArrays& arrays,
                 bool histogramGiven = false) {
  const Run run{console, rows, arrays, result, nullptr, histogramGiven};
  const bool ok = runStages(run, nullptr);
  result.status = ok && !console.traceFailed() ? 0 : 1;
}

bool isZero(const Image& image) {
  return std::all_of(image.begin(), image.end(), [](const ImageRow& row) {
    return std::all_of(row.begin(), row.end(), [](std::int32_t v) { return v == 0; });
  });
}

// Clears a result for a run from counts, which writes neither of its images: with
// `zeroImages` each is zeroed only where it is not zero already, without they are left
// alone. A Result that takes histogram after histogram (a batch, a stream of arrays)
// would otherwise have a quarter of a megabyte rewritten for each, more memory written
// than by all the rest of the analysis.
void resetForCounts(Result& r, bool zeroImages) {
  r.read = ReadSummary{};
  r.messages.clear();
  r.raw = Histogram{};
  r.smoothed = Histogram{};
  r.flatMarks = Marks{};
  r.screenMarks = Marks{};
  r.fitMarks = Marks{};
  r.widenMarks = Marks{};
  r.flat = FlatResult{};
  r.screened.clear();
  r.fits.clear();
  r.errors_min = ErrorTable{};
  r.b_min = WidthTable{};
  r.widenings.clear();
  r.classes.clear();
  r.unclassified = 0;
  r.completed = false;
  r.status = 1;  // as a fresh Result
  if (!zeroImages) return;
  for (Image* image : {&r.image, &r.levelled}) {
    if (!isZero(*image)) std::fill(image->begin(), image->end(), ImageRow{});
  }
}

}  // namespace

// The arrays stay off the stack (two images and more) and are allocated once: a fresh
// quarter of a megabyte for every image would be fresh pages for every image.
Analyser::Analyser()
    : rows_(std::make_unique<ExpRows>()), arrays_(std::make_unique<RunArrays>()) {}
Analyser::~Analyser() = default;

RunArrays& Analyser::freshArrays() {
  std::destroy_at(arrays_.get());
  std::construct_at(arrays_.get());
  return *arrays_;
}

void Analyser::analyse(const Image& image, Result& result, Console* console) {
  SilentConsole silent;
  reset(result);
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = freshArrays();
  arrays.matrice = image;
  takeImage(tap, image, "image", result.read);
  analyseRead(*rows_, tap, result, arrays);
}

void Analyser::analyseText(std::string_view text, const char* name, Result& result,
                           Console* console) {
  SilentConsole silent;
  reset(result);
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = freshArrays();
  readImageText(tap, text, name, arrays.matrice, result.read);
  analyseRead(*rows_, tap, result, arrays);
}

bool Analyser::analyseCounts(const std::array<std::uint64_t, kLevels>& counts, Result& result,
                             Console* console) {
  return countsRun(counts, result, console, true);
}

bool Analyser::analyseCountsLeavingImages(const std::array<std::uint64_t, kLevels>& counts,
                                          Result& result, Console* console) {
  return countsRun(counts, result, console, false);
}

bool Analyser::countsRun(const std::array<std::uint64_t, kLevels>& counts, Result& result,
                         Console* console, bool zeroImages) {
  resetForCounts(result, zeroImages);
  Histogram scaled{};
  if (!scaleCounts(counts, scaled)) return false;
  SilentConsole silent;
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = *arrays_;
  clearAllButImages(arrays);  // a run from counts reads and writes neither image
  arrays.Hist = scaled;
  analyseRead(*rows_, tap, result, arrays, true);
  return true;
}

namespace {

// The gray levels of `image` inside `mask`, 16-bit samples through `window`.
bool countView(const GrayView& image, const MaskView* mask, SampleWindow& window,
               WideCounts& counts, std::string& error) {
  if (image.data == nullptr || image.width == 0 || image.height == 0) {
    error = "an image needs data and both sides above 0";
    return false;
  }
  if (image.bits != 8 && image.bits != 16) {
    error = "samples of " + std::to_string(image.bits) + " bits: 8 and 16 are read";
    return false;
  }
  const std::size_t sample = static_cast<std::size_t>(image.bits / 8);
  const std::size_t stride = image.rowStride != 0 ? image.rowStride : image.width * sample;
  const std::size_t maskStride = mask == nullptr ? 0 : (mask->rowStride != 0 ? mask->rowStride : image.width);
  if (stride < image.width * sample || (mask != nullptr && (mask->data == nullptr || maskStride < image.width))) {
    error = "a row stride shorter than a row";
    return false;
  }
  if (sample == 2 && (reinterpret_cast<std::uintptr_t>(image.data) % 2 != 0 || stride % 2 != 0)) {
    error = "16-bit samples that are not aligned";
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(image.data);
  const auto inside = [&](std::size_t y, std::size_t x) {
    return mask == nullptr || mask->data[y * maskStride + x] != 0;
  };
  counts = WideCounts{};
  if (sample == 1) {
    for (std::size_t y = 0; y < image.height; ++y) {
      const unsigned char* row = bytes + y * stride;
      for (std::size_t x = 0; x < image.width; ++x) {
        if (inside(y, x)) ++counts[row[x]];
      }
    }
    return true;
  }
  // 16 bits: every sample counted first, so that an automatic window can be resolved,
  // then each count given to the gray of its sample.
  auto samples = std::make_unique<std::array<std::uint64_t, 65536>>();
  for (std::size_t y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(bytes + y * stride);
    for (std::size_t x = 0; x < image.width; ++x) {
      if (inside(y, x)) ++(*samples)[row[x]];
    }
  }
  if (!resolveWindow(*samples, window)) {
    error = "no pixel inside the mask";
    return false;
  }
  for (std::uint32_t v = 0; v < samples->size(); ++v) {
    if ((*samples)[v] != 0) counts[windowGray(v, window)] += (*samples)[v];
  }
  return true;
}

}  // namespace

bool Analyser::analyseImage(const GrayView& image, const MaskView* mask, SampleWindow& window,
                            Result& result, std::array<std::uint64_t, kLevels>* counts,
                            std::string& error, Console* console) {
  WideCounts counted{};
  // analyseCounts clears the result itself.
  if (!countView(image, mask, window, counted, error)) {
    reset(result);
    return false;
  }
  if (counts != nullptr) *counts = counted;
  if (!analyseCounts(counted, result, console)) {
    error = "no pixel inside the mask";
    return false;
  }
  return true;
}

int Analyser::runFiles(const char* dataDir, Console& console, Result& result) {
  reset(result);
  const Run run{console, *rows_, freshArrays(), result, nullptr};
  return runPipeline(run, dataDir);
}

std::unique_ptr<Result> analyse(const Image& image, Console* console) {
  auto result = std::make_unique<Result>();
  Analyser analyser;
  analyser.analyse(image, *result, console);
  return result;
}

void readText(std::string_view text, const char* name, Image& image, ReadSummary& summary,
              std::vector<std::string>& messages) {
  SilentConsole silent;
  MessageTap tap(silent, messages);
  image = Image{};
  readImageText(tap, text, name, image, summary);
}

bool scaledHistogram(const std::array<std::uint64_t, kLevels>& counts, Histogram& scaled) {
  return scaleCounts(counts, scaled);
}

std::array<std::int32_t, kLevels> levelTable(const Marks& limits) {
  std::array<std::int32_t, kLevels> table = classLevels(limits);
  table[0] = 0;
  return table;
}

Marks refinedLimits(const Result& result) {
  if (!result.completed) return result.widenMarks;
  return refineLimits(result.smoothed, result.fits, result.widenMarks);
}

const char* version() { return HISTSEG_VERSION_STRING; }

}  // namespace histseg
