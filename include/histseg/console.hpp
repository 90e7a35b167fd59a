// The output layer. Every console text of the run goes through here: the trace
// (standard output), the pauses (one character from standard input) and the error
// lines (standard error). Tests and the report tool install their own console to
// capture the trace, count or skip the pauses, or silence everything.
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
};

// The console of a real run: standard output, standard input, standard error.
Console& stdioConsole();

// A console that drops the trace and the error lines and never waits.
Console& silentConsole();

// The console in use; stdioConsole() unless another was installed.
Console& console();

// Installs `sink` (nullptr restores stdioConsole()) and returns the previous one.
Console* setConsole(Console* sink);

// Installs a console for the lifetime of a scope.
class ScopedConsole {
 public:
  explicit ScopedConsole(Console& sink) : previous_(setConsole(&sink)) {}
  ~ScopedConsole() { setConsole(previous_); }
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  Console* previous_;
};

// printf-style trace text; lines longer than the internal buffer (1 KiB) are cut.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Unformatted trace text (the stages' bulk output: the echo of the image).
void traceText(const char* text, std::size_t length);

// The one pause of the run: the driver's five and the scan windows' thirteen.
void pause();

// One error line on the error stream: "histseg: " + formatted text + "\n".
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace histseg
