// The command line of histseg-batch: a batch run (`histseg-batch [OPTIONS] INPUT...`)
// or one of its subcommands, `merge`, `gallery` and `pool`. A subcommand is the first
// word of the line; anywhere else the word is an input, as a file of that name is.
//
// Every program of histseg ends a usage error the same way: the message on standard
// error, then the hint kUsageHint on a line of its own, and exit status kUsageStatus;
// --help and --version print to standard output and exit 0, every subcommand's too.
#pragma once

#include <optional>
#include <string>

#include "batch/gallery.hpp"
#include "batch/merge.hpp"
#include "batch/options.hpp"

namespace histseg::batch {

inline constexpr char kUsageHint[] = "Run with --help for more information.";

struct CommandLine {
  enum class Command { Run, Merge, Gallery, Pool };
  Command command = Command::Run;
  Options options;  // of a run or of `pool` (options.pool set)
  MergeOptions merge;
  GallerySettings gallery;
};

// Parses argv[0..argc-1] into `line`. No value when the command should run;
// otherwise the exit status, with the help or version text appended to `out`
// (status 0) or the error and the hint to `err` (kUsageStatus).
std::optional<int> parseCommandLine(int argc, const char* const* argv, CommandLine& line,
                                    std::string& out, std::string& err);

}  // namespace histseg::batch
