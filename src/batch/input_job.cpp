#include "batch/input_job.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "batch/byte_text.hpp"
#include "imageio/gray_image.hpp"
#include "batch/inputs.hpp"
#include "batch/output_folder.hpp"
#include "json/result_json.hpp"
#include "batch/summary.hpp"
#include "imageio/text_input.hpp"
#include "histseg/constants.hpp"
#ifdef HISTSEG_BATCH_REPORT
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
  std::string inputText;  // a text input's bytes, for --trace
  vips::VImage decoded;   // the gray image in memory, when small enough to keep
  json source;            // result.json's "source"
  int width = 0;
  int height = 0;
  std::string trace;
};

Analysed analyseText(const Job& job, const Options& options, Analyser& analyser, Result& result) {
  Analysed a;
  a.text = true;
  a.inputText = readTextInput(job.input);
  TraceConsole console;
  analyser.analyseText(a.inputText, job.input.c_str(), result, options.trace ? &console : nullptr);
  a.trace = console.text();
  a.width = kImageCols;
  a.height = kImageRows;
  a.source = {{"format", "text"}, {"width", kImageCols},        {"height", kImageRows},
              {"bands", 1},       {"bits", nullptr},            {"fit", fitName(options.fit)},
              {"region", region(0, 0, kImageCols, kImageRows)}, {"resampled", false}};
  return a;
}

// `header` is filled as soon as the file's header is read, so that a failure later
// still reports the image's size.
Analysed analyseImageFile(const Job& job, const Options& options, Analyser& analyser,
                          Result& result, ImageHeader& header) {
  Analysed a;
  const vips::VImage image = openImage(job.input, options.maxPixels, header);
  a.width = header.width;
  a.height = header.height;
  if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) <=
      kInMemoryPixels) {
    a.decoded = decodedInMemory(grayOf(image));
  }
  const Image grid = analysisGrid(a.decoded.is_null() ? grayOf(image) : a.decoded, options.fit);
  TraceConsole console;
  analyser.analyse(grid, result, options.trace ? &console : nullptr);
  a.trace = console.text();
  Square area{0, 0, 0};
  if (options.fit == Fit::Crop) area = centredSquare(header.width, header.height);
  const json used = options.fit == Fit::Crop ? region(area.left, area.top, area.side, area.side)
                                             : region(0, 0, header.width, header.height);
  const bool resampled = used["width"] != kImageCols || used["height"] != kImageRows;
  a.source = {{"format", header.format}, {"width", header.width},
              {"height", header.height}, {"bands", header.bands},
              {"bits", header.bits},     {"fit", fitName(options.fit)},
              {"region", used},          {"resampled", resampled}};
  return a;
}

// The levelled image: a text input's grid, or every pixel of an image file levelled
// by the class limits of the analysis, from memory or streamed from the file again.
void writeLevelled(TempFolder& folder, const Job& job, const Options& options, Analysed& a,
                   const Result& result) {
  const LevelTable levels = levelTable(result.widenMarks);
  if (a.text) {
    folder.write(kLevelledPng, levelledGridPng(result.levelled, levels));
    return;
  }
  if (a.decoded.is_null()) {
    ImageHeader again;
    a.decoded = grayOf(openImage(job.input, options.maxPixels, again));
  }
  writeLevelledPng(a.decoded, levels, folder.file(kLevelledPng));
  folder.recordFile(kLevelledPng);
}

// The report's page and pictures; false with `reason` set when it cannot be made.
bool writeReport([[maybe_unused]] TempFolder& folder, [[maybe_unused]] const Job& job,
                 [[maybe_unused]] const Result& result, [[maybe_unused]] std::string& reason) {
#ifdef HISTSEG_BATCH_REPORT
  report::ReportFiles files;
  if (!report::buildReport(result, fs::path(job.input).filename().string(), files, reason)) {
    return false;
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
json writeFiles(TempFolder& folder, const Job& job, const Options& options, Analysed& a,
                const Result& result) {
  folder.write(kRawHistFile, histogramText(result.raw));
  folder.write(kSmoothHistFile, histogramText(result.smoothed));
  folder.write(kOutHistFile, histogramText(Histogram{}));
  writeLevelled(folder, job, options, a, result);
  json doc = histseg::json::resultToJson(result);
  doc["input"] = escapeBytes(job.input);
  doc["source"] = a.source;
  folder.write(kResultJson, dumpJson(doc));
  if (options.trace) {
    folder.write(kTraceFile, a.trace);
    folder.write(kInputFile, a.text ? a.inputText : imageText(result.image));
    folder.write(kLevelledFile, levelledText(result.levelled));
  }
  return okRow(job.input, job.folder, a.width, a.height, result);
}

}  // namespace

std::uint64_t peakRssBytes() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

json folderSettings(const Options& options) {
  return {{"fit", fitName(options.fit)}, {"trace", options.trace}, {"report", options.report}};
}

json processInput(const Job& job, const Options& options, Analyser& analyser, Result& scratch,
                  Outcome& outcome) {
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
    InputStamp stamp;
    std::string error;
    if (!stampOf(job.input, stamp, error)) return failed(error);
    const json settings = folderSettings(options);
    if (state == FolderState::Ours && !options.force &&
        isUpToDate(target, manifest, job.input, stamp, settings)) {
      outcome = Outcome::UpToDate;
      return manifest["row"];
    }

    Analysed a = isTextImage(job.input) ? analyseText(job, options, analyser, scratch)
                                        : analyseImageFile(job, options, analyser, scratch, header);
    width = a.width;
    height = a.height;
    if (!scratch.completed) return failed("the analysis did not complete");

    TempFolder folder(options.outDir, job.folder);
    json row = writeFiles(folder, job, options, a, scratch);
    if (options.report) {
      std::string reason;
      if (!writeReport(folder, job, scratch, reason)) return failed("report: " + reason);
    }
    json record = makeManifest(job.input, stamp, settings, folder.files(), row);
    // For sizing a scheduler's request: this image's time, and the process's peak
    // memory so far (the batch's own, not this image's alone, with several workers).
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    record["timing"] = {{"wall_seconds", std::round(seconds * 1000) / 1000},
                        {"peak_rss_bytes", peakRssBytes()}};
    folder.write(kManifestName, dumpJson(record));
    folder.commit(target, state == FolderState::Ours);
    outcome = Outcome::Analysed;
    return row;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace histseg::batch
