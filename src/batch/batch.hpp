// One batch: the inputs expanded and sharded, the output directory locked, every
// input analysed by a pool of workers into its folder (input_job.hpp), and the
// summary files written in input order.
#pragma once

#include <istream>
#include <string>

#include "batch/options.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {

// Runs the batch of `options`; "-" inputs read `in`. Messages go to standard error,
// each failure as it happens. Returns the exit status: 0 when every input was
// analysed (or up to date); 1 when any failed, the summary could not be written, or
// another run holds the output directory; 2 when there is no input at all (nothing
// is touched then) and for --report in a build without the report.
int runBatch(const Options& options, std::istream& in);

// The summary files' names: "summary.csv" / "summary.jsonl", or with --shard K/N
// "summary-shard-K-of-N.csv" with K zero-padded to the width of N.
std::string summaryName(const Options& options, const char* extension);

}  // namespace histseg::batch
