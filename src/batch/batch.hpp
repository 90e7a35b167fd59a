// One batch: the inputs expanded and sharded, every image analysed by a pool of
// workers into its folder, and the summary files written in input order.
#pragma once

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "batch/options.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {

// The files of a result folder.
inline constexpr char kResultJson[] = "result.json";
inline constexpr char kLevelledPng[] = "levelled.png";
inline constexpr char kTraceFile[] = "trace.txt";
inline constexpr char kReportFile[] = "report.html";

// Runs the batch of `options`; "-" inputs read `in`. Messages go to standard error,
// each failure as it happens. Returns the exit status: 0 when every input was
// analysed (or up to date); 1 when any failed, the summary could not be written, or
// another run holds the output directory; 2 when there is no input at all (nothing
// is touched then) and for --report in a build without the report.
int runBatch(const Options& options, std::istream& in);

// How one input ended.
enum class Outcome { Analysed, UpToDate, Failed };

struct Job {
  std::string input;
  std::string folder;
};

// Analyses one input into its folder of `options.outDir` (or finds it up to date)
// and returns its summary row; `scratch` holds the result meanwhile (one per
// worker, reused). Never throws.
nlohmann::json processInput(const Job& job, const Options& options, Analyser& analyser,
                            Result& scratch, Outcome& outcome);

// The settings recorded in a folder's manifest: what shapes its content.
nlohmann::json folderSettings(const Options& options);

// The summary files' names: "summary.csv" / "summary.jsonl", or with --shard K/N
// "summary-shard-K-of-N.csv" with K zero-padded to the width of N.
std::string summaryName(const Options& options, const char* extension);

}  // namespace histseg::batch
