// One input of a batch into its result folder: the folder's protocol (in the way,
// up to date, replaced whole, removed when the input fails), the analysis of a text
// or image file, and the files of the folder.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "batch/options.hpp"
#include "batch/summary.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {

// The files of a result folder (beside histseg's own output files).
inline constexpr char kResultJson[] = "result.json";
inline constexpr char kLevelledPng[] = "levelled.png";
inline constexpr char kLevelledTif[] = "levelled.tif";
inline constexpr char kTraceFile[] = "trace.txt";
inline constexpr char kReportFile[] = "report.html";
inline constexpr char kObjectsCsv[] = "objects.csv";
inline constexpr char kLabelsTif[] = "labels.tif";

// How one input ended. Refused: failed because the command line asks of it what it
// cannot have (a stain of a gray image), which makes the run's status a usage error's.
enum class Outcome { Analysed, UpToDate, Failed, Refused };

struct Job {
  std::string input;
  std::string folder;
};

// Analyses one input into its folder of `options.outDir` (or finds it up to date)
// and returns its summary row; `scratch` holds the result meanwhile (one per
// worker, reused). Never throws.
SummaryRow processInput(const Job& job, const Options& options, Analyser& analyser,
                        Result& scratch, Outcome& outcome);

// The analysis of one input as processInput makes it, without a folder: `result`
// receives it (its raw histogram is what the analysis saw). Throws ImageError (or
// another std::exception) with the message of an error row.
void analyseOnly(const Job& job, const Options& options, Analyser& analyser, Result& result);

// The settings of --objects (null without it), part of folderSettings.
nlohmann::json objectSettings(const Options& options);

// The settings recorded in a folder's manifest: what shapes its content.
nlohmann::json folderSettings(const Options& options);

// The peak resident memory of the process so far, in bytes.
std::uint64_t peakRssBytes();

}  // namespace histseg::batch
