// The command line of histseg-batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/gray_image.hpp"

namespace histseg::batch {

struct Options {
  std::vector<std::string> inputs;
  std::string outDir = "histseg-out";
  unsigned jobs = 1;  // worker threads; the default is the hardware's thread count
  bool recursive = false;
  std::size_t shardIndex = 1;  // 1-based
  std::size_t shardCount = 1;
  bool sharded = false;        // --shard given: the summary files are named after it
  bool trace = false;
  bool report = false;
  bool force = false;
  bool quiet = false;
  bool wait = false;           // --wait: wait for another run into the same directory
  bool gallery = false;        // --gallery: index.html of the output directory after the run
  Fit fit = Fit::Squash;
  std::uint64_t maxPixels = std::uint64_t{1} << 31;
};

// Exit status of a command line that could not be used.
inline constexpr int kUsageStatus = 2;

// Parses argv[0..argc-1]. Returns no value when the batch should run; otherwise the
// exit status, with the help or version text appended to `out` (status 0) or the
// error to `err` (status 2).
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options,
                                std::string& out, std::string& err);

// "K/N" with 1 <= K <= N: true and both set; false otherwise.
bool parseShard(const std::string& text, std::size_t& index, std::size_t& count);

}  // namespace histseg::batch
