/*
 * Adds the histograms of many images into one and analyses the sum as a single image. runPool
 * lists the inputs, locks the output directory, then fills a Pooled from images through sumImages
 * or, with --sums, from the documents of shards through sumPartials. A sharded run over images
 * stops once its sum is written; otherwise the counts are analysed and the pooled document is
 * written. The RunLock lives until runPool returns, so both documents are written under it.
 */
#include "batch/pool_command.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "batch/byte_text.hpp"
#include "batch/input_job.hpp"
#include "batch/inputs.hpp"
#include "batch/run_lock.hpp"
#include "histogram/scaling.hpp"
#include "imageio/library.hpp"
#include "io/atomic_file.hpp"
#include "json/result_json.hpp"
#include "pool/worker_pool.hpp"

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kTool[] = "histseg-batch pool";
// Goes into the "tool" key of a shard's document and is demanded back by sumPartials, so changing
// the text makes sums already on disk unreadable.
constexpr char kSumTool[] = "histseg-batch pool sum";
constexpr char kPooledName[] = "pooled.json";

// The total that sumImages or sumPartials fills. The inputs are escaped paths in the order they
// were added; failures is counted by sumImages only.
struct Pooled {
  WideCounts sum{};
  std::uint64_t images = 0;
  json inputs = json::array();
  std::size_t failures = 0;
};

std::string shardName(const Options& options) {
  return "pool-shard-" + shardTag(options.shardIndex, options.shardCount) + ".json";
}

// The settings a sum depends on: how each image's histogram is taken.
json poolSettings(const Options& options) {
  json settings = folderSettings(options);
  // Dropped so that shards run with different trace, report or limits settings still compare equal
  // in sumPartials; the keys left must match exactly.
  settings.erase("trace");
  settings.erase("report");
  settings.erase("limits");
  return settings;
}

// Takes the histograms in parallel and adds them on the calling thread. Each job has its own slot
// in histograms and ok, so the tasks fill them without a lock; a job that throws leaves ok at 0
// and is counted as a failure.
Pooled sumImages(const Options& options, const std::vector<Job>& jobs) {
  Pooled pooled;
  std::vector<Histogram> histograms(jobs.size());
  // Not a vector of bool: that packs its elements into shared words, and tasks setting
  // neighbouring flags would race.
  std::vector<char> ok(jobs.size(), 0);
  std::mutex sayMutex;
  struct Worker {
    Analyser analyser;
    std::unique_ptr<Result> result = std::make_unique<Result>();
    imageio::ThreadRelease release;
  };
  pool::WorkerPool workers(jobs.size(), options.jobs, [&] {
    // The worker is held by shared_ptr so that the closure can be copied. Its Analyser and Result
    // are reused from one index to the next, hence the copy of raw into the job's slot.
    return [&, worker = std::make_shared<Worker>()](std::size_t i) {
      try {
        analyseOnly(jobs[i], options, worker->analyser, *worker->result);
        histograms[i] = worker->result->raw;
        ok[i] = 1;
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> lock(sayMutex);
        std::fprintf(stderr, "histseg-batch: %s: %s\n", escapeBytes(jobs[i].input).c_str(),
                     escapeBytes(e.what()).c_str());
      }
    };
  });
  workers.wait(std::chrono::milliseconds(100), nullptr);
  // Added in input order: the sum is the same whatever the workers.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!ok[i]) {
      ++pooled.failures;
      continue;
    }
    for (int g = 0; g < kLevels; ++g) {
      pooled.sum[static_cast<std::size_t>(g)] +=
          static_cast<std::uint64_t>(histograms[i][static_cast<std::size_t>(g)]);
    }
    ++pooled.images;
    pooled.inputs.push_back(escapeBytes(jobs[i].input));
  }
  return pooled;
}

// Adds up the partial sums of shards; false, with `error` saying why, when one cannot
// be read or was made with other settings.
bool sumPartials(const std::vector<std::string>& files, Pooled& pooled, json& settings,
                 std::string& error) {
  // The first file's settings become the reference for the rest. On failure pooled may already
  // hold the files before the bad one, so the caller has to discard it.
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    // With exceptions off, text that is not JSON comes back as a discarded value.
    // istreambuf_iterator does not touch the stream's state, so !in below tells of a file that
    // could not be opened.
    const json doc = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!in || doc.is_discarded() || !doc.is_object() || doc.value("tool", "") != kSumTool ||
        !doc.contains("sum") || !doc["sum"].is_array() || doc["sum"].size() != kLevels) {
      error = file + " is not a partial sum of " + kTool;
      return false;
    }
    if (settings.is_null()) settings = doc["settings"];
    if (doc["settings"] != settings) {
      error = file + " was made with other settings than " + files.front();
      return false;
    }
    for (int g = 0; g < kLevels; ++g) pooled.sum[g] += doc["sum"][g].get<std::uint64_t>();
    pooled.images += doc.value("images", std::uint64_t{0});
    for (const json& input : doc.value("inputs", json::array())) pooled.inputs.push_back(input);
  }
  return true;
}

bool writeDocument(const std::string& path, const json& doc, std::string& error) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where dump's default would throw.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  if (const io::ReplaceOutcome written = io::replaceFile(path.c_str(), text); !written) {
    error = "cannot write " + path + ": " + std::strerror(written.error);
    return false;
  }
  return true;
}

// The images to pool (or the partial sums to join, with --sums), said when an output
// directory of the batch is left out.
std::vector<std::string> poolInputs(const Options& options, std::istream& in) {
  if (options.sums) return options.inputs;
  ExpandOptions expand;
  expand.recursive = options.recursive;
  std::vector<std::string> outputs;
  std::vector<std::string> inputs = withoutMasks(
      expandInputs(options.inputs, in, expand, &outputs), options.mask, options.maskSuffix);
  for (const std::string& dir : outputs) {
    if (!options.quiet) {
      std::fprintf(stderr, "%s: %s: written by histseg-batch, not scanned for inputs\n", kTool,
                   escapeBytes(dir).c_str());
    }
  }
  return inputs;
}

// Writes `doc` whole to `path`, or says why not.
bool written(const std::string& path, const json& doc) {
  std::string error;
  if (writeDocument(path, doc, error)) return true;
  std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
  return false;
}

}  // namespace

int runPool(const Options& options, std::istream& in) {
  const std::vector<std::string> inputs = poolInputs(options, in);
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input images: nothing to do\n", kTool);
    return kUsageStatus;
  }
  RunLock lock;
  // Shard 2 of 4 locks under the tag pool-pool-shard-2-of-4.json. A non-empty tag makes the main
  // lock shared, so shards can run side by side; an empty one makes it exclusive.
  const std::string tag = options.sharded ? "pool-" + shardName(options) : "";
  if (!openOutputDirectory(options.outDir, tag, options.wait, nullptr, kTool, lock)) return 1;

  Pooled pooled;
  // Left null for --sums, so that sumPartials adopts the settings of the first file.
  json settings = options.sums ? json() : poolSettings(options);
  if (options.sums) {
    if (std::string error; !sumPartials(inputs, pooled, settings, error)) {
      std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
      return kUsageStatus;
    }
  } else {
    const Slice slice = options.sharded
                            ? shardSlice(inputs.size(), options.shardIndex, options.shardCount)
                            : Slice{0, inputs.size()};
    std::vector<Job> jobs;
    for (std::size_t i = slice.begin; i < slice.end; ++i) jobs.push_back({inputs[i], ""});
    pooled = sumImages(options, jobs);
    if (pooled.failures > 0) {
      std::fprintf(stderr, "%s: %zu of %zu images failed: nothing written\n", kTool,
                   pooled.failures, jobs.size());
      return 1;
    }
  }

  // A shard whose slice is empty still writes its document, with images 0; the check for zero
  // below guards only the analysis.
  if (options.sharded && !options.sums) {
    const json partial = {{"tool", kSumTool},      {"version", histseg::version()},
                          {"settings", settings},  {"images", pooled.images},
                          {"inputs", pooled.inputs}, {"sum", pooled.sum}};
    const std::string path = options.outDir + "/" + shardName(options);
    if (!written(path, partial)) return 1;
    if (!options.quiet) {
      std::fprintf(stderr, "%s: the sum of %llu images in %s\n", kTool,
                   static_cast<unsigned long long>(pooled.images), path.c_str());
    }
    return 0;
  }
  if (pooled.images == 0) {
    std::fprintf(stderr, "%s: no image to pool\n", kTool);
    return 1;
  }
  Analyser analyser;
  auto result = std::make_unique<Result>();
  // completed is tested as well, so that limits from an analysis that did not run to its end are
  // not written.
  if (!analyser.analyseCounts(pooled.sum, *result) || !result->completed) {
    std::fprintf(stderr, "%s: the pooled histogram could not be analysed\n", kTool);
    return 1;
  }
  json doc = histseg::json::resultToJson(*result);
  // The sum is nested under "source", while sumPartials looks for it at the top level: pooled.json
  // does not serve as a partial sum.
  doc["source"] = {{"pooled_images", pooled.images}, {"inputs", pooled.inputs},
                   {"sum", pooled.sum}};
  if (!settings.is_null()) doc["source"]["settings"] = settings;
  const std::string path = options.outDir + "/" + kPooledName;
  if (!written(path, doc)) return 1;
  if (!options.quiet) {
    std::fprintf(stderr, "%s: %llu images pooled, %zu classes; limits in %s\n", kTool,
                 static_cast<unsigned long long>(pooled.images), result->classes.size(),
                 path.c_str());
  }
  return 0;
}

}  // namespace histseg::batch
