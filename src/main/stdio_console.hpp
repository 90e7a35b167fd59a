// The console of the executables: the trace on standard output, the pauses from
// standard input, the error lines on standard error. One per process, as the
// standard streams are.
#pragma once

#include <cstddef>

#include "histseg/console.hpp"

namespace histseg {

class StdioConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override;
  void pause() override;
  void error(const char* text, std::size_t length) override;
  bool traceFailed() override;

 private:
  // A run's trace is some 400 KB; redirected to a file or a pipe it goes out in pieces
  // of this size instead of stdio's default block, a few system calls instead of a
  // hundred. A terminal keeps stdio's line buffering.
  static constexpr std::size_t kStdoutBuffer = 1 << 16;

  // Must come before anything is written to standard output.
  void prepare();

  bool failed_ = false;
  bool prepared_ = false;
  char buffer_[kStdoutBuffer];
};

}  // namespace histseg
