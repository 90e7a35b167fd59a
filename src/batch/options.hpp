// The command line of histseg-batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/channels.hpp"
#include "imageio/image_types.hpp"
#include "objects/objects.hpp"

namespace CLI {
class App;
}

namespace histseg::batch {

using imageio::Fit;
using histseg::SampleWindow;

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
  // The histogram of every pixel at the image's own size, or of the 170 x 170 grid.
  enum class HistogramOf { Image, Grid } histogram = HistogramOf::Image;
  std::string mask;        // --mask FILE: one mask for every input
  std::string maskSuffix;  // --mask-suffix S: a.png's mask is aS.png beside it
  SampleWindow window;     // for samples wider than 8 bits, and a stain's densities
  imageio::Channel channel;  // --channel: what of a colour image is analysed
  std::string limitsFrom;  // --limits-from FILE|LIST: one set of class limits for every image
  std::vector<int> limits; // read from it
  bool limitsListed = false;  // --limits-from was the list itself, no file
  bool refined = false;    // --limits refined: every image by its own limits refined
  // --objects LEVELS|auto: the objects of the class map of every image (objects.csv,
  // labels.tif and counts in the summary), with objects::Options.
  bool objects = false;
  objects::Options objectOptions;
  // --tile N, --tile-overlap N: the objects found a tile at a time (0: only for images
  // of more than kTiledObjectsPixels pixels, in tiles of 2048), with that frame.
  std::size_t objectTile = 0;
  static constexpr std::size_t kTiledObjectsPixels = std::size_t{8192} * 8192;
  static constexpr std::size_t kObjectTile = 2048;
  std::size_t objectOverlap = 256;
  // --export FORMATS: the objects also in other programs' formats (exports::Format bits).
  unsigned exports = 0;
  // `histseg-batch pool`: the inputs' histograms summed and analysed as one; with
  // `sums` the inputs are the partial sums of shards.
  bool pool = false;
  bool sums = false;
  // --max-pixels: the largest image held whole in memory (objects, the Python
  // module); an image streamed from its file is taken at any size.
  std::uint64_t maxPixels = std::uint64_t{1} << 31;
  int level = 0;  // --level N: the pyramid level of a TIFF or slide read; 0 the full one
};

// Exit status of a command line that could not be used.
inline constexpr int kUsageStatus = 2;

// The options of a batch run, on `app` (histseg-batch itself, or its `pool`), bound to
// `options`. Once the line is parsed, resolve() checks what needs the whole line and
// completes `options`: false with the message (and its newline) appended to `err`.
// The table must outlive the parse.
class OptionTable {
 public:
  OptionTable(CLI::App& app, Options& options);
  ~OptionTable();
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;
  bool resolve(std::string& err);

 private:
  struct Values;
  std::unique_ptr<Values> values_;
  Options& options_;
};

// "auto", "high-byte" or "LO:HI" (0 <= LO < HI <= 65535): true and `window` set.
bool parseWindow(const std::string& text, SampleWindow& window);

// "K/N" with 1 <= K <= N: true and both set; false otherwise.
bool parseShard(const std::string& text, std::size_t& index, std::size_t& count);

// "K-of-N" with K (counting from 1) zero-padded to the width of N, as the files of
// shard K are named. Assumes 1 <= K <= N.
std::string shardTag(std::size_t k, std::size_t n);

// The 1-based shard index of a job array's task, for `--shard auto/N`, from the
// scheduler's environment as `env` gives it (getenv, or a table in tests):
// SLURM_ARRAY_TASK_ID minus SLURM_ARRAY_TASK_MIN (Slurm), JOB_COMPLETION_INDEX
// (Kubernetes indexed jobs) or AWS_BATCH_JOB_ARRAY_INDEX (AWS Batch), the last two
// counting from 0. False with `error` set when none is set, when one is not a count,
// when two disagree, or when the index is not below `count`.
using EnvLookup = const char* (*)(const char* name, void* context);
bool shardFromEnvironment(std::size_t count, EnvLookup env, void* context, std::size_t& index,
                          std::string& error);

}  // namespace histseg::batch
