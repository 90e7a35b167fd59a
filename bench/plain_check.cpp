#include "plain_check.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench_inputs.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "histseg/result.hpp"
#include "main/pipeline.hpp"
#include "plain_pipeline.hpp"

namespace histseg::bench {
namespace {

// Keeps everything a run prints and where it paused.
class RecordingConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override { out.append(text, length); }
  void pause() override { pauseAt.push_back(out.size()); }
  void error(const char* text, std::size_t length) override { err.append(text, length); }

  std::string out;
  std::string err;
  std::vector<std::size_t> pauseAt;
};

struct Outcome {
  int status = -1;
  RecordingConsole console;
  std::string files[4];
};

constexpr const char* kOutputFiles[] = {kRawHistFile, kSmoothHistFile, kOutHistFile,
                                        kLevelledFile};

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs `run(console, dataDir)` on a fresh copy of the sample and keeps what it
// printed and wrote.
template <class Run>
bool runOnCopy(const char* samplePath, Run run, Outcome& outcome) {
  SampleDir dir(samplePath);
  if (!dir.ok()) return false;
  outcome.status = run(outcome.console, dir.dirText());
  for (std::size_t i = 0; i < std::size(kOutputFiles); ++i) {
    outcome.files[i] = readAll(dir.file(kOutputFiles[i]));
  }
  return true;
}

// The offset of the first byte where a and b differ (their common length when one is
// a prefix of the other).
std::size_t firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

bool sameText(const char* what, const std::string& plain, const std::string& production,
              std::string& why) {
  if (plain == production) return true;
  why = std::string(what) + " differs at byte " +
        std::to_string(firstDifference(plain, production)) + " (plain " +
        std::to_string(plain.size()) + " bytes, production " +
        std::to_string(production.size()) + ")";
  return false;
}

}  // namespace

bool plainMatchesProduction(const char* samplePath, std::string& why) {
  // On the heap: a run's arrays and result are too large for the stack.
  auto plainArrays = std::make_unique<RunArrays>();
  auto productionResult = std::make_unique<Result>();
  Outcome plainRun;
  Outcome production;

  // The production run is the executable's: a fresh analyser, so fresh rows.
  if (!runOnCopy(
          samplePath,
          [&](Console& console, const char* dir) {
            return plain::runPipeline(console, dir, *plainArrays);
          },
          plainRun) ||
      !runOnCopy(
          samplePath,
          [&](Console& console, const char* dir) {
            Analyser analyser;
            return analyser.runFiles(dir, console, *productionResult);
          },
          production)) {
    why = std::string("cannot prepare a data directory with ") + samplePath;
    return false;
  }

  if (production.status != 0) {
    why = "the production run on the sample failed: " + production.console.err;
    return false;
  }
  if (plainRun.status != production.status) {
    why = "exit status " + std::to_string(plainRun.status) + " against " +
          std::to_string(production.status);
    return false;
  }
  if (!sameText("the trace", plainRun.console.out, production.console.out, why)) return false;
  if (!sameText("the error stream", plainRun.console.err, production.console.err, why)) {
    return false;
  }
  if (plainRun.console.pauseAt != production.console.pauseAt) {
    why = "the pauses differ in number or place";
    return false;
  }
  for (std::size_t i = 0; i < std::size(kOutputFiles); ++i) {
    if (production.files[i].empty()) {
      why = std::string("the production run wrote nothing to ") + kOutputFiles[i];
      return false;
    }
    if (!sameText(kOutputFiles[i], plainRun.files[i], production.files[i], why)) return false;
  }
  // The tables are not printed in full; compare their bits as well.
  for (int n = 0; n < kFitTableSize; ++n) {
    const auto k = static_cast<std::size_t>(n);
    if (plainArrays->b_min[k] != productionResult->b_min[k] ||
        std::bit_cast<std::uint32_t>(plainArrays->errors_min[k]) !=
            std::bit_cast<std::uint32_t>(productionResult->errors_min[k])) {
      why = "fit table entry " + std::to_string(n) + " differs";
      return false;
    }
  }
  return true;
}

}  // namespace histseg::bench
