#include "batch/batch.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "imageio/library.hpp"
#include "batch/byte_text.hpp"
#include "batch/gallery.hpp"
#include "batch/input_job.hpp"
#include "batch/inputs.hpp"
#include "batch/objects_out.hpp"
#include "batch/output_folder.hpp"
#include "batch/progress.hpp"
#include "batch/run_lock.hpp"
#include "batch/summary.hpp"
#include "io/atomic_file.hpp"
#include "pool/worker_pool.hpp"

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kTool[] = "histseg-batch";
using Clock = std::chrono::steady_clock;

}  // namespace

std::string summaryName(const Options& options, const char* extension) {
  if (!options.sharded) return std::string("summary.") + extension;
  return "summary-shard-" + shardTag(options.shardIndex, options.shardCount) + "." + extension;
}

namespace {

void sayWaiting(const std::string& message) {
  std::fprintf(stderr, "%s: %s; waiting for it to finish\n", kTool, message.c_str());
}

// The inputs of this run (the shard's when sharded), with their folders.
std::vector<Job> planJobs(const Options& options, const std::vector<std::string>& inputs) {
  const std::vector<std::string> names = folderNames(inputs);
  const Slice slice = options.sharded
                          ? shardSlice(inputs.size(), options.shardIndex, options.shardCount)
                          : Slice{0, inputs.size()};
  std::vector<Job> jobs;
  jobs.reserve(slice.end - slice.begin);
  for (std::size_t i = slice.begin; i < slice.end; ++i) jobs.push_back({inputs[i], names[i]});
  return jobs;
}

// Leftovers of a killed run; a shard only touches its own inputs' folders, as
// other shards may be writing to the same directory.
void removeLeftovers(const Options& options, const std::vector<Job>& jobs) {
  if (options.sharded) {
    std::set<std::string> own;
    for (const Job& job : jobs) own.insert(job.folder);
    removeStaleFolders(options.outDir, &own);
  } else {
    removeStaleFolders(options.outDir, nullptr);
  }
}

struct Tally {
  std::size_t failures = 0;
  std::size_t refused = 0;  // of the failures, refused for the command line
  std::size_t upToDate = 0;
  double longestSeconds = 0;  // of the images worked on
};

// Analyses every job on `options.jobs` workers into `rows`; failures are shown
// as they happen.
Tally analyseAll(const Options& options, const std::vector<Job>& jobs,
                 std::vector<SummaryRow>& rows) {
  const std::size_t total = jobs.size();
  rows.assign(total, SummaryRow());
  std::atomic<std::size_t> upToDate{0}, failures{0}, refused{0};
  std::mutex longestMutex;
  double longest = 0;
  Progress progress(total, !options.quiet);
#ifdef HISTSEG_BATCH_OBJECTS
  // The workers are the batch's parallelism; OpenCV's own threads would only compete.
  if (options.objects) objects::runInCallingThreads();
#endif
  // Each worker has an analyser and a result of its own, reused from image to image;
  // libvips' per-thread state goes with the worker.
  struct Worker {
    Analyser analyser;
    std::unique_ptr<Result> scratch = std::make_unique<Result>();
    imageio::ThreadRelease release;
  };
  pool::WorkerPool workers(total, options.jobs, [&] {
    return [&, worker = std::make_shared<Worker>()](std::size_t i) {
      Outcome outcome = Outcome::Failed;
      const auto started = Clock::now();
      rows[i] = processInput(jobs[i], options, worker->analyser, *worker->scratch, outcome);
      if (outcome == Outcome::UpToDate) {
        upToDate.fetch_add(1);
        return;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      {
        const std::lock_guard<std::mutex> lock(longestMutex);
        longest = std::max(longest, seconds);
      }
      if (outcome == Outcome::Refused) refused.fetch_add(1);
      if (outcome == Outcome::Failed || outcome == Outcome::Refused) {
        failures.fetch_add(1);
        progress.message(std::string(kTool) + ": " + rows[i].input + ": " +
                         rows[i].message);
      }
    };
  });
  workers.wait(std::chrono::milliseconds(100), [&] {
    progress.update(workers.done(), upToDate.load());
    return true;
  });
  progress.finish();
  return {failures.load(), refused.load(), upToDate.load(), longest};
}

// Writes the summary files of `rows`; false (with the reasons said) when any could
// not be written.
bool writeSummaries(const Options& options, const std::vector<SummaryRow>& rows) {
  const SummaryTexts texts = summaryTexts(rows);
  bool written = true;
  const std::string csvName = summaryName(options, "csv");
  const std::string jsonlName = summaryName(options, "jsonl");
  // One pass over the output directory, which holds a folder for every image.
  io::removeStaleTemporaries(options.outDir.c_str(), {csvName, jsonlName, batchObjectsName(options)});
  for (const auto& [name, data] :
       {std::pair{csvName, &texts.csv}, std::pair{jsonlName, &texts.jsonl}}) {
    const std::string path = options.outDir + "/" + name;
    const io::ReplaceOutcome outcome = io::replaceFile(path.c_str(), *data);
    if (!outcome) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path.c_str(),
                   std::strerror(outcome.error));
      written = false;
    }
  }
#ifdef HISTSEG_BATCH_OBJECTS
  if (options.objects) {
    const std::string header = objects::objectsCsvHeader(options.objectOptions.pixelSize.has_value());
    written = writeBatchObjects(options.outDir, batchObjectsName(options), rows, header) && written;
  }
#endif
  return written;
}

// True, with each said, when not one of the inputs exists (mistyped names): like a
// run with no input at all, such a run touches nothing, not even an earlier summary
// of the output directory, which one error row per name would replace. Any input
// that exists makes it a run, its missing ones error rows.
bool noneExists(const std::vector<std::string>& inputs) {
  std::vector<std::pair<std::string, int>> missing;
  for (const std::string& input : inputs) {
    struct stat st {};
    if (::lstat(input.c_str(), &st) == 0) return false;
    missing.emplace_back(input, errno);
  }
  for (const auto& [input, error] : missing) {
    std::fprintf(stderr, "%s: %s: cannot open: %s\n", kTool, escapeBytes(input).c_str(),
                 std::strerror(error));
  }
  std::fprintf(stderr, "%s: no input exists: nothing to do\n", kTool);
  return true;
}

}  // namespace

int runBatch(const Options& options, std::istream& in) {
#ifndef HISTSEG_BATCH_REPORT
  if (options.report) {
    std::fprintf(stderr, "%s: --report: this build has no report (histseg-report was not built)\n",
                 kTool);
    return kUsageStatus;
  }
#endif
  // The inputs first: a run with nothing to do touches nothing, not even an earlier
  // summary of the same directory. The output directory, when it exists already, is
  // never scanned as an input.
  ExpandOptions expand;
  expand.recursive = options.recursive;
  struct stat outStat {};
  if (::stat(options.outDir.c_str(), &outStat) == 0 && S_ISDIR(outStat.st_mode)) {
    expand.skipDevice = outStat.st_dev;
    expand.skipInode = outStat.st_ino;
  }
  std::vector<std::string> outputs;
  const std::vector<std::string> inputs = withoutMasks(
      expandInputs(options.inputs, in, expand, &outputs), options.mask, options.maskSuffix);
  for (const std::string& dir : outputs) {
    if (!options.quiet) {
      std::fprintf(stderr, "%s: %s: written by %s, not scanned for inputs\n", kTool,
                   escapeBytes(dir).c_str(), kTool);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input images: nothing to do\n", kTool);
    return kUsageStatus;
  }
  if (noneExists(inputs)) return kUsageStatus;

  RunLock lock;
  const std::string tag = options.sharded ? shardTag(options.shardIndex, options.shardCount) : "";
  if (!openOutputDirectory(options.outDir, tag, options.wait, sayWaiting, kTool, lock)) {
    return 1;
  }

  const std::vector<Job> jobs = planJobs(options, inputs);
  removeLeftovers(options, jobs);
  std::vector<SummaryRow> rows;
  const Tally tally = analyseAll(options, jobs, rows);
  const bool summaryWritten = writeSummaries(options, rows);
  if (!options.quiet) {
    const std::size_t total = jobs.size();
    const std::string where =
        summaryWritten ? "summary in " + options.outDir + "/" + summaryName(options, "csv")
                       : std::string("the summary could not be written");
    std::fprintf(stderr,
                 "%s: %zu image%s: %zu analysed, %zu up to date, %zu failed; %s; peak memory %.1f MB, "
                 "longest image %.2f s\n",
                 kTool, total, total == 1 ? "" : "s", total - tally.failures - tally.upToDate,
                 tally.upToDate, tally.failures, where.c_str(),
                 static_cast<double>(peakRssBytes()) / 1e6, tally.longestSeconds);
  }
  // Without this run's summary in place the page would show an earlier run's.
  bool galleryWritten = true;
  if (options.gallery && !summaryWritten) {
    std::fprintf(stderr, "%s: no gallery: the summary could not be written\n", kTool);
    galleryWritten = false;
  } else if (options.gallery) {
    galleryWritten = writeGallery(galleryOfRun(options));
  }
  if (tally.refused > 0) return kUsageStatus;
  return tally.failures > 0 || !summaryWritten || !galleryWritten ? 1 : 0;
}

}  // namespace histseg::batch
