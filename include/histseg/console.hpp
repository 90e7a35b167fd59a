// The console of one run. Every console text of an analysis goes through the Console
// it was given: the trace (standard output for histseg), the pauses (one key from
// standard input) and the error lines (standard error). Nothing here is shared
// between runs; the standard-streams console belongs to the executables.
#pragma once

#include <cstddef>

namespace histseg {

class Console {
 public:
  virtual ~Console() = default;
  // Appends text to the trace, byte for byte.
  virtual void write(const char* text, std::size_t length) = 0;
  // Makes the trace so far visible, then waits for one key; returns at once at
  // end of input or on a read error.
  virtual void pause() = 0;
  // Writes one complete error line (newline included) for the user.
  virtual void error(const char* text, std::size_t length) = 0;
  // True once the trace could not be written (e.g. standard output is a full disk).
  virtual bool traceFailed() { return false; }
  // False when the trace is dropped anyway: the stages then skip formatting it.
  // write() may still be called; it must accept and drop the text.
  virtual bool tracing() const { return true; }
};

// A console that drops the trace and the error lines and never waits.
class SilentConsole final : public Console {
 public:
  void write(const char*, std::size_t) override {}
  void pause() override {}
  void error(const char*, std::size_t) override {}
  bool tracing() const override { return false; }
};

// printf-style trace text; lines longer than the internal buffer (1 KiB) are cut.
void trace(Console& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Unformatted trace text (the stages' bulk output: the echo of the image).
void traceText(Console& out, const char* text, std::size_t length);

// One pause of the run: the driver's five and the scan windows' thirteen.
inline void pause(Console& out) { out.pause(); }

// One error line on the error stream: "histseg: " + formatted text + "\n".
void reportError(Console& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace histseg
