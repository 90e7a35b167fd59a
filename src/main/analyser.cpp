// The library's entry points over the driver.
#include <memory>

#include "histseg/histseg.hpp"
#include "histseg/version.hpp"
#include "histogram/scaling.hpp"
#include "level/levelling.hpp"
#include "main/pipeline.hpp"
#include "read/reader.hpp"
#include "write/output_files.hpp"

namespace histseg {
namespace {


// Clears a result where it stands: a fresh Result built aside and moved in would be a
// quarter of a megabyte on the stack, touched anew on every call.
void reset(Result& result) {
  std::destroy_at(&result);
  std::construct_at(&result);
}

// Runs the stages after the read.
void analyseRead(ExpRows& rows, Console& console, Result& result, RunArrays& arrays) {
  const Run run{console, rows, arrays, result, nullptr};
  const bool ok = runStages(run, nullptr);
  result.status = ok && !console.traceFailed() ? 0 : 1;
}

}  // namespace

// The arrays stay off the stack (two images and more) and are allocated once: a fresh
// quarter of a megabyte for every image would be fresh pages for every image.
Analyser::Analyser()
    : rows_(std::make_unique<ExpRows>()), arrays_(std::make_unique<RunArrays>()) {}
Analyser::~Analyser() = default;

RunArrays& Analyser::freshArrays() {
  std::destroy_at(arrays_.get());
  std::construct_at(arrays_.get());
  return *arrays_;
}

void Analyser::analyse(const Image& image, Result& result, Console* console) {
  SilentConsole silent;
  reset(result);
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = freshArrays();
  arrays.matrice = image;
  takeImage(tap, image, "image", result.read);
  analyseRead(*rows_, tap, result, arrays);
}

void Analyser::analyseText(std::string_view text, const char* name, Result& result,
                           Console* console) {
  SilentConsole silent;
  reset(result);
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = freshArrays();
  readImageText(tap, text, name, arrays.matrice, result.read);
  analyseRead(*rows_, tap, result, arrays);
}

bool Analyser::analyseCounts(const std::array<std::uint64_t, kLevels>& counts, Result& result,
                             Console* console) {
  reset(result);
  Histogram scaled{};
  if (!scaleCounts(counts, scaled)) return false;
  SilentConsole silent;
  MessageTap tap(console != nullptr ? *console : silent, result.messages);
  RunArrays& arrays = freshArrays();
  arrays.Hist = scaled;
  const Run run{tap, *rows_, arrays, result, nullptr, true};
  const bool ok = runStages(run, nullptr);
  result.status = ok && !tap.traceFailed() ? 0 : 1;
  return true;
}

int Analyser::runFiles(const char* dataDir, Console& console, Result& result) {
  reset(result);
  const Run run{console, *rows_, freshArrays(), result, nullptr};
  return runPipeline(run, dataDir);
}

std::unique_ptr<Result> analyse(const Image& image, Console* console) {
  auto result = std::make_unique<Result>();
  Analyser analyser;
  analyser.analyse(image, *result, console);
  return result;
}

void readText(std::string_view text, const char* name, Image& image, ReadSummary& summary,
              std::vector<std::string>& messages) {
  SilentConsole silent;
  MessageTap tap(silent, messages);
  image = Image{};
  readImageText(tap, text, name, image, summary);
}

bool scaledHistogram(const std::array<std::uint64_t, kLevels>& counts, Histogram& scaled) {
  return scaleCounts(counts, scaled);
}

std::array<std::int32_t, kLevels> levelTable(const Marks& limits) {
  std::array<std::int32_t, kLevels> table = classLevels(limits);
  table[0] = 0;
  return table;
}

const char* version() { return HISTSEG_VERSION_STRING; }

}  // namespace histseg
