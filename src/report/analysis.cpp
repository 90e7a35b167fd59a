#include "report/analysis.hpp"

#include <cstddef>
#include <string_view>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"

namespace histseg::report {
namespace {

// Keeps the trace and the error lines of the run; the pauses do not wait.
class RecordingConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override { out.append(text, length); }
  void pause() override {}
  void error(const char* text, std::size_t length) override { err.append(text, length); }

  std::string out;
  std::string err;
};

// Copies what the report needs at each stage, and notes where each stage's trace
// begins and ends inside the recorded trace.
class Recorder final : public StageObserver {
 public:
  Recorder(Analysis& analysis, const RecordingConsole& sink) : analysis_(analysis), sink_(sink) {}

  void after(Stage stage, const RunArrays& arrays) override {
    const std::size_t here = sink_.out.size();
    switch (stage) {
      case Stage::Read:
        break;
      case Stage::Count:
        analysis_.raw = arrays.Hist;
        break;
      case Stage::Smooth:
        analysis_.smoothed = arrays.Hist;
        smoothEnd = here;
        break;
      case Stage::Flat:
        analysis_.flatMarks = arrays.Prags;
        flatEnd = here;
        break;
      case Stage::Screen:
        analysis_.screenMarks = arrays.Prags;
        screenEnd = here;
        break;
      case Stage::Fit:
        analysis_.fitMarks = arrays.Prags;
        fitEnd = here;
        break;
      case Stage::Widen:
        analysis_.widenMarks = arrays.Prags;
        widenEnd = here;
        break;
      case Stage::Level:
        analysis_.completed = true;
        break;
    }
  }

  std::size_t smoothEnd = 0;
  std::size_t flatEnd = 0;
  std::size_t screenEnd = 0;
  std::size_t fitEnd = 0;
  std::size_t widenEnd = 0;

 private:
  Analysis& analysis_;
  const RecordingConsole& sink_;
};

std::string slice(const std::string& text, std::size_t from, std::size_t to) {
  if (to < from || to > text.size()) return {};
  return text.substr(from, to - from);
}

}  // namespace

void collect(const StageTraces& traces, Analysis& analysis) {
  analysis.flatRuns = parseFlatRuns(traces.flat);

  analysis.fits.clear();
  int entry = 0;
  for (const FitRecord& record : parseFits(traces.fit)) {
    Fit fit{record, -1, record.width, record.error};
    if (record.peaked) {
      if (entry < kFitTableSize) {
        // The stored figures are exact; the printed error is rounded to six decimals.
        fit.tableEntry = entry;
        fit.width = analysis.arrays.b_min[static_cast<std::size_t>(entry)];
        fit.error = analysis.arrays.errors_min[static_cast<std::size_t>(entry)];
      }
      ++entry;
    }
    analysis.fits.push_back(fit);
  }

  analysis.widenings.clear();
  for (const WideningRecord& record : parseWidenings(traces.widen)) {
    Widening w{record, 0, 0};
    if (record.lowerBefore >= 0 && record.lowerBefore <= record.upperBefore &&
        record.upperBefore <= kMaxLevel) {
      // The widening does not print its peak; it takes it from the smoothed counts of
      // the interval as it stood before widening, by the peak rule.
      w.peakLevel = peakLevel(analysis.smoothed, record.lowerBefore, record.upperBefore);
      w.peakCount = analysis.smoothed[static_cast<std::size_t>(w.peakLevel)];
    }
    analysis.widenings.push_back(w);
  }
}

std::unique_ptr<Analysis> analyse(const char* dataDir) {
  auto analysis = std::make_unique<Analysis>();
  RecordingConsole sink;
  Recorder recorder(*analysis, sink);
  {
    ScopedConsole scope(sink);
    analysis->status = runPipeline(dataDir, analysis->arrays, &recorder);
  }

  std::string_view errors = sink.err;
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    analysis->errorLines.emplace_back(errors.substr(0, end));
    if (end == std::string_view::npos) break;
    errors.remove_prefix(end + 1);
  }

  if (analysis->completed) {
    StageTraces traces;
    traces.flat = slice(sink.out, recorder.smoothEnd, recorder.flatEnd);
    traces.fit = slice(sink.out, recorder.screenEnd, recorder.fitEnd);
    traces.widen = slice(sink.out, recorder.fitEnd, recorder.widenEnd);
    collect(traces, *analysis);
  }
  return analysis;
}

}  // namespace histseg::report
