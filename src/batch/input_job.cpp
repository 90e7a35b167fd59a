#include "batch/input_job.hpp"

#include <optional>
#include <string>

#include "batch/output_folder.hpp"
#include "batch/steps.hpp"
#include "batch/summary.hpp"
#include "imageio/image_types.hpp"
#include "imageio/text_input.hpp"

namespace histseg::batch {

using nlohmann::json;
using namespace step;

namespace {

constexpr char kTool[] = "histseg-batch";

// Every file of the analysed input but the manifest, under temporary names, step
// by step; returns the summary row, or nullopt with `failure` set when the report
// cannot be made.
std::optional<SummaryRow> writeAnalysed(TempFolder& folder, const Job& job,
                                        const Options& options, const Analysed& a,
                                        const Result& result, std::string& failure) {
  // The objects first: result.json records how their classes were chosen.
  std::optional<ReportObjects> shown;
  std::optional<ObjectCounts> objectsRow;
  json objectsDoc;
#ifdef HISTSEG_BATCH_OBJECTS
  if (options.objects) {
    objectsRow = writeObjects(folder, options, a, result,
                              options.report ? &shown.emplace() : nullptr, objectsDoc);
  }
#endif
  writeLevelled(folder, a, result);
  // result.json records the row's flags.
  SummaryRow row = analysedRow(job, a, result);
  writeResultFiles(folder, job, options, a, result, objectsDoc, row);
  if (options.report) {
    std::string reason;
    if (!writeReport(folder, job, options, a, result, shown ? &*shown : nullptr, reason)) {
      failure = "report: " + reason;
      return std::nullopt;
    }
  }
  row.objects = std::move(objectsRow);
  return row;
}

}  // namespace

void analyseOnly(const Job& job, const Options& options, Analyser& analyser, Result& result) {
  imageio::ImageHeader header;
  if (imageio::isTextImage(job.input)) {
    InputStamp stamp;
    std::string error;
    if (!stampOf(job.input, stamp, error)) throw imageio::ImageError(error);
  }
  analyseInput(job, options, analyser, result, header);
  if (!result.completed) throw imageio::ImageError("the analysis did not complete");
}

SummaryRow processInput(const Job& job, const Options& options, Analyser& analyser,
                        Result& scratch, Outcome& outcome) {
  outcome = Outcome::Failed;
  const auto started = Clock::now();
  const std::string target = options.outDir + "/" + job.folder;
  FolderState state = FolderState::Missing;
  imageio::ImageHeader header;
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

    const Analysed a = analyseInput(job, options, analyser, scratch, header);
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
  } catch (const imageio::ChannelError& e) {
    outcome = Outcome::Refused;
    return failed(e.what());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace histseg::batch
