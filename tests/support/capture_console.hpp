// A console for tests: keeps the trace and the error lines, counts the pauses and
// remembers how much trace stood before each of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/result.hpp"
#include "intervals/width_search_exp.hpp"
#include "main/pipeline.hpp"

namespace histseg::testing {

class CaptureConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override { out.append(text, length); }
  void pause() override { pauseAt.push_back(out.size()); }
  void error(const char* text, std::size_t length) override { err.append(text, length); }

  int pauses() const { return static_cast<int>(pauseAt.size()); }

  std::string out;
  std::string err;
  std::vector<std::size_t> pauseAt;
};

// A run's console and width-search rows for a test: the stages are given
// `console` (and `rows`), and what they print stays in the console.
struct CapturedRun {
  CaptureConsole console;
  ExpRows rows;
};

// The whole file-based run of `dataDir` on `out` with fresh rows, as histseg runs it.
inline int runWholePipeline(Console& out, const char* dataDir, RunArrays& arrays,
                            StageObserver* observer = nullptr) {
  ExpRows rows;
  auto result = std::make_unique<Result>();
  return runPipeline(Run{out, rows, arrays, *result, observer}, dataDir);
}

inline int runWholePipeline(Console& out, const char* dataDir) {
  auto arrays = std::make_unique<RunArrays>();
  return runWholePipeline(out, dataDir, *arrays);
}

}  // namespace histseg::testing
