// The steps of one input of a batch, each in a file of its own, which processInput
// (input_job.cpp) runs in this order over one image: analyse (step_analyse.cpp),
// the analysis's own files (step_result.cpp), levelled (step_levelled.cpp), objects
// (step_objects.cpp), report (step_report.cpp), row (step_row.cpp) and manifest
// (step_manifest.cpp). Only the batch's own sources include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/input_job.hpp"
#include "batch/inputs.hpp"
#include "batch/options.hpp"
#include "batch/output_folder.hpp"
#include "batch/summary.hpp"
#include "histseg/histseg.hpp"
#include "imageio/image_load.hpp"
#ifdef HISTSEG_BATCH_REPORT
#include "report/run.hpp"
#endif

namespace histseg::batch::step {

using Clock = std::chrono::steady_clock;

// The levelling an image is given: its analysis's own, or the limits of
// --limits-from or of --limits refined in place of them. Worked out once per image,
// when its analysis is done.
struct Applied {
  std::optional<std::vector<int>> limits;  // none: the analysis's own
  std::vector<LevelClass> classes;         // their pixels counted as Analysed::counts
  imageio::LevelTable levels{};
};

// What an analysis leaves for its folder.
struct Analysed {
  bool text = false;
  bool fromCounts = false;  // the stages ran on counts: no 170 x 170 image to write
  std::string inputText;    // a text input's bytes, for --trace
  imageio::ImageLoad image; // an image file's gray image and mask
  nlohmann::json source;    // result.json's "source"
  int width = 0;
  int height = 0;
  std::string channel;  // what of a colour image was analysed; "" for a gray one
  std::optional<double> pixelSize;  // as the file records it, in micrometres
  std::string trace;
  std::optional<ImageFigures> figures;  // the image's own, with its histogram
  WideCounts counts{};  // what the classes' pixels are counted from
  Applied applied;
};

// ---- analyse (step_analyse.cpp) ------------------------------------------------

// Analyses `job`'s input, a text or an image file, into `result` (`header` gets an
// image file's header as soon as it is read). Throws ImageError (or another
// std::exception) with the message of an error row.
Analysed analyseInput(const Job& job, const Options& options, Analyser& analyser,
                      Result& result, imageio::ImageHeader& header);

// The mask of `job`'s input, or "" for none. Throws ImageError when the suffix
// finds several.
std::string maskPath(const Job& job, const Options& options);

// A fixed or high-byte window as --window writes it.
std::string windowText(const SampleWindow& w);

// ---- the analysis's own files (step_result.cpp) ---------------------------------

std::string dumpJson(const nlohmann::json& doc);

// histseg's three histograms, result.json (with `objectsDoc` as its "objects" when
// not null, and the flags and unclassified share of `row`) and, with --trace, the
// trace and the input and levelled texts, under their temporary names.
void writeResultFiles(TempFolder& folder, const Job& job, const Options& options,
                      const Analysed& a, const Result& result, const nlohmann::json& objectsDoc,
                      const SummaryRow& row);

// ---- levelled (step_levelled.cpp) -----------------------------------------------

// levelled.png: a text input's grid, or every pixel of an image file levelled;
// levelled.tif, tiled and pyramidal, for an image of more than kTiledLevelledPixels.
void writeLevelled(TempFolder& folder, const Analysed& a, const Result& result);

// ---- objects (step_objects.cpp) -------------------------------------------------

// What the report shows of the objects, when the build has a report.
#ifdef HISTSEG_BATCH_REPORT
using ReportObjects = report::ObjectsSection;
#else
struct ReportObjects {};
#endif

#ifdef HISTSEG_BATCH_OBJECTS
// objects.csv, labels.tif and the exports of --export; returns the summary row's
// figures of the objects, `record` gets result.json's "objects", and `onReport`
// (when given) what the report shows of them.
ObjectCounts writeObjects(TempFolder& folder, const Options& options, const Analysed& a,
                          const Result& result, ReportObjects* onReport, nlohmann::json& record);
#endif

// ---- report (step_report.cpp) ---------------------------------------------------

// The report's page and pictures, with the objects' section when `objects` is given;
// false with `reason` set when it cannot be made.
bool writeReport(TempFolder& folder, const Job& job, const Options& options, const Analysed& a,
                 const Result& result, const ReportObjects* objects, std::string& reason);

// ---- row (step_row.cpp) ---------------------------------------------------------

// The summary row of an analysed input, its flags included (not yet the objects').
SummaryRow analysedRow(const Job& job, const Analysed& a, const Result& result);

// ---- manifest (step_manifest.cpp) -----------------------------------------------

// What says whether a folder is up to date: the input's stamp, the settings it was
// made with and its mask's stamp (null without a mask).
struct Freshness {
  InputStamp stamp;
  nlohmann::json settings;
  nlohmann::json maskStamp;
};

// False, with `error` set, when the input or its mask cannot be looked at.
bool freshnessOf(const Job& job, const Options& options, Freshness& f, std::string& error);

// Whether the folder at `target` with `manifest` and its recorded `row` (none when
// this version cannot read it) needs no new analysis.
bool upToDate(const std::string& target, const nlohmann::json& manifest,
              const std::optional<SummaryRow>& row, const Job& job, const Options& options,
              const Freshness& f);

// The manifest, written last: what the folder was made from, its files and row.
void writeManifestOf(TempFolder& folder, const Job& job, const Freshness& f,
                     const SummaryRow& row, Clock::time_point started);

}  // namespace histseg::batch::step
