// `histseg-batch merge`: the summaries of several runs into one directory's
// summary.csv and summary.jsonl, in input order, as one unsharded run of all their
// inputs would have written them.
//
// The parts are the summaries of the directories given: the shards of one batch
// (summary-shard-K-of-N.jsonl, every K from 1 to N present once, all with the same
// N), or whole runs (summary.jsonl, of a directory without shard summaries: beside
// them it is most likely an earlier merge). Refused, with nothing written: a
// directory without a summary; shards beside whole runs, shards of different counts,
// a shard missing or given twice; a line that is not a summary row (summary.hpp's
// fromJson); an input listed twice; folders made with other settings or by another
// version of the tool (read from the folders' manifests). A row's folder is given
// relative to the output directory when it lies in another one.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace histseg::batch {

struct MergeOptions {
  std::string outDir;
  std::vector<std::string> dirs;
  bool quiet = false;
};

// The options of `histseg-batch merge` on `app`, bound to `options`.
void addMergeOptions(CLI::App& app, MergeOptions& options);

// Writes the merged summaries; messages go to standard error. Returns 0 when they
// were written, 1 when the parts were refused or could not be written, or the
// output directory is held by a run.
int runMerge(const MergeOptions& options);

}  // namespace histseg::batch
