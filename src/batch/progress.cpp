/*
 * Keeps one status line on standard error and lets whole messages pass above it. update() filters
 * calls and stores the counts, draw() formats them through progressText() and overwrites the
 * terminal line, and message() and finish() erase the line when it is there. The counts, the time
 * of the last drawing and drawn_ are shared, so these three public methods hold mutex_ throughout.
 */
#include "batch/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace histseg::batch {

namespace {

std::size_t terminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string progressText(std::size_t done, std::size_t skipped, std::size_t total, double seconds,
                         std::size_t columns) {
  char line[160];
  int length = std::snprintf(line, sizeof line, "  %zu/%zu images", done, total);
  if (skipped > 0) {
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                            "  (%zu up to date)", skipped);
  }
  // The subtraction is unsigned: skipped must not exceed done, nor done exceed total below.
  const std::size_t worked = done - skipped;
  if (worked > 0 && seconds > 0.0) {
    const double rate = static_cast<double>(worked) / seconds;
    // Rounded up to whole seconds: 963 images left at 12.3/s take 78.3 s, which becomes 79 and
    // prints as 1:19.
    const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate));
    std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                  "  %.1f/s  %lld:%02lld left", rate, left / 60, left % 60);
  }
  std::string text = line;
  if (columns > 0 && text.size() >= columns) text.resize(columns - 1);
  return text;
}

Progress::Progress(std::size_t total, bool enabled)
    : total_(total), shown_(enabled && ::isatty(STDERR_FILENO) == 1) {}

void Progress::draw() {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(stderr, "\r\033[K%s",
               progressText(done_, skipped_, total_, seconds, terminalColumns()).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::update(std::size_t done, std::size_t skipped) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_ || (drawn_ && done == done_)) return;
  const auto now = Clock::now();
  // A count dropped here is not stored, so a message meanwhile redraws the last one shown; the
  // final count passes whatever the interval.
  if (drawn_ && done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  done_ = done;
  skipped_ = skipped;
  draw();
}

void Progress::message(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s\n", line.c_str());
  if (shown_ && drawn_) {
    draw();
  } else {
    std::fflush(stderr);
  }
}

void Progress::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_ || !drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace histseg::batch
