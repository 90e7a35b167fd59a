#include "histseg/console.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace histseg {
namespace {

constexpr std::size_t kLineBuffer = 1024;
// A run's trace is some 400 KB; redirected to a file or a pipe it goes out in pieces
// of this size instead of stdio's default block, a few system calls instead of a
// hundred. A terminal keeps stdio's line buffering.
constexpr std::size_t kStdoutBuffer = 1 << 16;

class StdioConsole final : public Console {
 public:
  void write(const char* text, std::size_t length) override {
    prepare();
    if (length != 0 && std::fwrite(text, 1, length, stdout) != length) failed_ = true;
  }
  void pause() override {
    prepare();
    if (std::fflush(stdout) != 0) failed_ = true;
    // The key's value carries no meaning; EOF or an error simply ends the wait.
    (void)std::getchar();
  }
  void error(const char* text, std::size_t length) override {
    (void)std::fwrite(text, 1, length, stderr);
  }
  bool traceFailed() override {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
    return failed_;
  }

 private:
  // Must come before anything is written to standard output.
  void prepare() {
    if (prepared_) return;
    prepared_ = true;
    if (::isatty(STDOUT_FILENO) == 0) (void)std::setvbuf(stdout, buffer_, _IOFBF, sizeof buffer_);
  }

  bool failed_ = false;
  bool prepared_ = false;
  char buffer_[kStdoutBuffer];
};

class SilentConsole final : public Console {
 public:
  void write(const char*, std::size_t) override {}
  void pause() override {}
  void error(const char*, std::size_t) override {}
};

StdioConsole stdioInstance;
SilentConsole silentInstance;
Console* current = &stdioInstance;

}  // namespace

Console& stdioConsole() { return stdioInstance; }
Console& silentConsole() { return silentInstance; }
Console& console() { return *current; }

Console* setConsole(Console* sink) {
  Console* previous = current;
  current = sink != nullptr ? sink : &stdioInstance;
  return previous;
}

void trace(const char* format, ...) {
  char line[kLineBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  const std::size_t length =
      static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  current->write(line, length);
}

void traceText(const char* text, std::size_t length) { current->write(text, length); }

void pause() { current->pause(); }

void reportError(const char* format, ...) {
  char line[kLineBuffer];
  static constexpr char kPrefix[] = "histseg: ";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  std::snprintf(line, sizeof line, "%s", kPrefix);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + kPrefixLength, sizeof line - kPrefixLength - 1, format, args);
  va_end(args);
  std::size_t length = kPrefixLength;
  if (n > 0) {
    const std::size_t room = sizeof line - kPrefixLength - 2;
    length += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
  }
  line[length++] = '\n';
  current->error(line, length);
}

}  // namespace histseg
