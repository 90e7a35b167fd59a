#include "batch/batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "batch/byte_text.hpp"
#include "batch/flags.hpp"
#include "batch/gallery.hpp"
#include "batch/gray_image.hpp"
#include "batch/inputs.hpp"
#include "batch/output_folder.hpp"
#include "batch/progress.hpp"
#include "batch/result_json.hpp"
#include "batch/run_lock.hpp"
#include "batch/summary.hpp"
#include "io/atomic_file.hpp"
#include "histseg/constants.hpp"
#ifdef HISTSEG_BATCH_REPORT
#include "report/run.hpp"
#endif

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kTool[] = "histseg-batch";

// The trace of one analysis, kept whole; the pauses return at once, as histseg's do
// with standard input at its end. Error lines reach the result's messages anyway.
class TraceConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override { text_.append(text, length); }
  void pause() override {}
  void error(const char*, std::size_t) override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string dumpJson(const json& doc) {
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The input text as histseg's reader takes it: at most one byte past its bound, which
// is enough for the reader to tell that the input goes on.
std::string readTextInput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  const std::size_t limit = kInputBound + 1;
  std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0
                             ? std::min(static_cast<std::size_t>(st.st_size) + 1, limit)
                             : std::size_t{1} << 16;
  std::string text(expected, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got >= limit) break;
      text.resize(std::min(limit, 2 * text.size()));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw ImageError(std::string("error reading the text image: ") + std::strerror(error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

json region(int left, int top, int width, int height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

const char* fitName(Fit fit) { return fit == Fit::Crop ? "crop" : "squash"; }

// "K-of-N" with K zero-padded to the width of N; "" when not sharded.
std::string shardTag(const Options& options) {
  if (!options.sharded) return "";
  std::string k = std::to_string(options.shardIndex);
  const std::string n = std::to_string(options.shardCount);
  k.insert(0, n.size() - k.size(), '0');
  return k + "-of-" + n;
}

}  // namespace

json folderSettings(const Options& options) {
  return {{"fit", fitName(options.fit)}, {"trace", options.trace}, {"report", options.report}};
}

std::string summaryName(const Options& options, const char* extension) {
  if (!options.sharded) return std::string("summary.") + extension;
  return "summary-shard-" + shardTag(options) + "." + extension;
}

json processInput(const Job& job, const Options& options, Analyser& analyser, Result& scratch,
                  Outcome& outcome) {
  outcome = Outcome::Failed;
  const std::string target = options.outDir + "/" + job.folder;
  FolderState state = FolderState::Missing;
  ImageHeader header;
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
    InputStamp stamp;
    std::string error;
    if (!stampOf(job.input, stamp, error)) return failed(error);
    const json settings = folderSettings(options);
    // A row recorded without flags was made before they were computed: redone.
    if (state == FolderState::Ours && !options.force &&
        isUpToDate(target, manifest, job.input, stamp, settings) &&
        manifest["row"].contains("flags")) {
      outcome = Outcome::UpToDate;
      return manifest["row"];
    }

    Result* const result = &scratch;
    TraceConsole console;
    Console* trace = options.trace ? &console : nullptr;
    const bool text = isTextImage(job.input);
    std::string inputText;
    vips::VImage decoded;  // the gray image in memory, when small enough
    json source;
    if (text) {
      inputText = readTextInput(job.input);
      analyser.analyseText(inputText, job.input.c_str(), *result, trace);
      width = kImageCols;
      height = kImageRows;
      source = {{"format", "text"}, {"width", kImageCols},        {"height", kImageRows},
                {"bands", 1},       {"bits", nullptr},            {"fit", fitName(options.fit)},
                {"region", region(0, 0, kImageCols, kImageRows)}, {"resampled", false}};
    } else {
      const vips::VImage image = openImage(job.input, options.maxPixels, header);
      width = header.width;
      height = header.height;
      if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) <=
          kInMemoryPixels) {
        decoded = decodedInMemory(grayOf(image));
      }
      const Image grid = analysisGrid(decoded.is_null() ? grayOf(image) : decoded, options.fit);
      analyser.analyse(grid, *result, trace);
      Square area{0, 0, 0};
      if (options.fit == Fit::Crop) {
        area = centredSquare(header.width, header.height);
      }
      const json used = options.fit == Fit::Crop
                            ? region(area.left, area.top, area.side, area.side)
                            : region(0, 0, header.width, header.height);
      const bool resampled = used["width"] != kImageCols || used["height"] != kImageRows;
      source = {{"format", header.format}, {"width", header.width},
                {"height", header.height}, {"bands", header.bands},
                {"bits", header.bits},     {"fit", fitName(options.fit)},
                {"region", used},          {"resampled", resampled}};
    }
    if (!result->completed) return failed("the analysis did not complete");

    TempFolder folder(options.outDir, job.folder);
    folder.write(kRawHistFile, histogramText(result->raw));
    folder.write(kSmoothHistFile, histogramText(result->smoothed));
    folder.write(kOutHistFile, histogramText(Histogram{}));
    if (text) {
      folder.write(kLevelledPng, levelledGridPng(result->levelled, levelTable(result->widenMarks)));
    } else {
      // The whole image, every pixel levelled by the class limits of the analysis:
      // from memory, or streamed from the file again.
      if (decoded.is_null()) {
        ImageHeader again;
        decoded = grayOf(openImage(job.input, options.maxPixels, again));
      }
      writeLevelledPng(decoded, levelTable(result->widenMarks), folder.file(kLevelledPng));
      folder.recordFile(kLevelledPng);
    }
    json doc = histseg::json::resultToJson(*result);
    doc["input"] = escapeBytes(job.input);
    doc["source"] = source;
    folder.write(kResultJson, dumpJson(doc));
    if (options.trace) {
      folder.write(kTraceFile, console.text());
      folder.write(kInputFile, text ? inputText : imageText(result->image));
      folder.write(kLevelledFile, levelledText(result->levelled));
    }
#ifdef HISTSEG_BATCH_REPORT
    if (options.report) {
      report::ReportFiles files;
      std::string reason;
      if (!report::buildReport(*result, fs::path(job.input).filename().string(), files, reason)) {
        return failed("report: " + reason);
      }
      folder.write(kReportFile, files.html);
      folder.write(report::kInputPngName,
                   std::string(files.inputPng.begin(), files.inputPng.end()));
      folder.write(report::kLevelledPngName,
                   std::string(files.levelledPng.begin(), files.levelledPng.end()));
    }
#endif
    json row = okRow(job.input, job.folder, *width, *height, *result);
    row["flags"] = flagsOf(*result, source["region"]["width"].get<std::int64_t>(),
                           source["region"]["height"].get<std::int64_t>());
    folder.write(kManifestName,
                 dumpJson(makeManifest(job.input, stamp, settings, folder.files(), row)));
    folder.commit(target, state == FolderState::Ours);
    outcome = Outcome::Analysed;
    return row;
  } catch (const ImageError& e) {
    return failed(e.what());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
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
  std::size_t upToDate = 0;
};

// Analyses every job on `options.jobs` workers into `rows`; failures are shown
// as they happen.
Tally analyseAll(const Options& options, const std::vector<Job>& jobs, std::vector<json>& rows) {
  const std::size_t total = jobs.size();
  rows.assign(total, json());
  std::atomic<std::size_t> next{0}, done{0}, upToDate{0}, failures{0};
  std::mutex mutex;
  std::condition_variable finished;
  Progress progress(total, !options.quiet);
  const std::size_t workerCount = std::min<std::size_t>(options.jobs, total);
  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  for (std::size_t w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      Analyser analyser;
      const auto scratch = std::make_unique<Result>();
      for (std::size_t i; (i = next.fetch_add(1)) < total;) {
        Outcome outcome = Outcome::Failed;
        rows[i] = processInput(jobs[i], options, analyser, *scratch, outcome);
        if (outcome == Outcome::UpToDate) upToDate.fetch_add(1);
        if (outcome == Outcome::Failed) {
          failures.fetch_add(1);
          progress.message(std::string(kTool) + ": " + rows[i].value("input", "") + ": " +
                           rows[i].value("message", ""));
        }
        // Only the last image wakes the main thread; the progress line polls.
        if (done.fetch_add(1) + 1 == total) {
          const std::lock_guard<std::mutex> lock(mutex);
          finished.notify_one();
        }
      }
      vips_thread_shutdown();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (done.load() < total) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      progress.update(done.load(), upToDate.load());
    }
  }
  for (std::thread& t : workers) t.join();
  progress.update(total, upToDate.load());
  progress.finish();
  return {failures.load(), upToDate.load()};
}

// Writes the summary files of `rows`; false (with the reasons said) when any could
// not be written.
bool writeSummaries(const Options& options, const std::vector<json>& rows) {
  std::string csv = csvHeader();
  std::string jsonl;
  for (const json& row : rows) {
    csv += csvRow(row);
    jsonl += jsonLine(row);
  }
  bool written = true;
  const std::string csvName = summaryName(options, "csv");
  const std::string jsonlName = summaryName(options, "jsonl");
  // One pass over the output directory, which holds a folder for every image.
  io::removeStaleTemporaries(options.outDir.c_str(), {csvName, jsonlName});
  for (const auto& [name, data] : {std::pair{csvName, &csv}, std::pair{jsonlName, &jsonl}}) {
    const std::string path = options.outDir + "/" + name;
    const io::ReplaceOutcome outcome = io::replaceFile(path.c_str(), *data);
    if (!outcome) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path.c_str(),
                   std::strerror(outcome.error));
      written = false;
    }
  }
  return written;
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
  const std::vector<std::string> inputs = expandInputs(options.inputs, in, expand);
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input images: nothing to do\n", kTool);
    return kUsageStatus;
  }

  std::error_code ec;
  fs::create_directories(options.outDir, ec);
  if (::stat(options.outDir.c_str(), &outStat) != 0 || !S_ISDIR(outStat.st_mode)) {
    std::fprintf(stderr, "%s: cannot create the output directory %s: %s\n", kTool,
                 options.outDir.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
    return 1;
  }
  RunLock lock;
  bool busy = false;
  std::string lockError;
  if (!lock.acquire(options.outDir, shardTag(options), options.wait, sayWaiting, busy,
                    lockError)) {
    std::fprintf(stderr, "%s: %s\n", kTool, lockError.c_str());
    return 1;
  }

  const std::vector<Job> jobs = planJobs(options, inputs);
  removeLeftovers(options, jobs);
  std::vector<json> rows;
  const Tally tally = analyseAll(options, jobs, rows);
  const bool summaryWritten = writeSummaries(options, rows);
  if (!options.quiet) {
    const std::size_t total = jobs.size();
    const std::string where =
        summaryWritten ? "summary in " + options.outDir + "/" + summaryName(options, "csv")
                       : std::string("the summary could not be written");
    std::fprintf(stderr, "%s: %zu image%s: %zu analysed, %zu up to date, %zu failed; %s\n", kTool,
                 total, total == 1 ? "" : "s", total - tally.failures - tally.upToDate,
                 tally.upToDate, tally.failures, where.c_str());
  }
  // Without this run's summary in place the page would show an earlier run's.
  bool galleryWritten = true;
  if (options.gallery && !summaryWritten) {
    std::fprintf(stderr, "%s: no gallery: the summary could not be written\n", kTool);
    galleryWritten = false;
  } else if (options.gallery) {
    galleryWritten = writeGallery(galleryOfRun(options));
  }
  return tally.failures > 0 || !summaryWritten || !galleryWritten ? 1 : 0;
}

}  // namespace histseg::batch
