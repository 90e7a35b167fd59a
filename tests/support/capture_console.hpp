// A console for tests: keeps the trace and the error lines, counts the pauses and
// remembers how much trace stood before each of them.
#pragma once

#include <string>
#include <vector>

#include "histseg/console.hpp"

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

// Installs a fresh CaptureConsole for the lifetime of the object.
struct CapturedRun {
  CaptureConsole console;
  ScopedConsole scope{console};
};

}  // namespace histseg::testing
