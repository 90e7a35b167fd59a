#include "main/stdio_console.hpp"

#include <unistd.h>

#include <cstdio>

namespace histseg {

void StdioConsole::write(const char* text, std::size_t length) {
  prepare();
  if (length != 0 && std::fwrite(text, 1, length, stdout) != length) failed_ = true;
}

void StdioConsole::pause() {
  prepare();
  if (std::fflush(stdout) != 0) failed_ = true;
  // The key's value carries no meaning; EOF or an error simply ends the wait.
  (void)std::getchar();
}

void StdioConsole::error(const char* text, std::size_t length) {
  (void)std::fwrite(text, 1, length, stderr);
}

bool StdioConsole::traceFailed() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
  return failed_;
}

void StdioConsole::prepare() {
  if (prepared_) return;
  prepared_ = true;
  if (::isatty(STDOUT_FILENO) == 0) (void)std::setvbuf(stdout, buffer_, _IOFBF, sizeof buffer_);
}

}  // namespace histseg
