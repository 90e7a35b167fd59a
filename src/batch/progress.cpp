#include "batch/progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace histseg::batch {

std::string progressText(std::size_t done, std::size_t total, double seconds) {
  char line[128];
  if (done == 0 || seconds <= 0.0) {
    std::snprintf(line, sizeof line, "  %zu/%zu images", done, total);
    return line;
  }
  const double rate = static_cast<double>(done) / seconds;
  const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate));
  std::snprintf(line, sizeof line, "  %zu/%zu images  %.1f/s  %lld:%02lld left", done, total, rate,
                left / 60, left % 60);
  return line;
}

Progress::Progress(std::size_t total, bool enabled)
    : total_(total), shown_(enabled && ::isatty(STDERR_FILENO) == 1) {}

void Progress::update(std::size_t done) {
  if (!shown_ || done == lastDone_) return;
  const auto now = Clock::now();
  if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  lastDone_ = done;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r\033[K%s", progressText(done, total_, seconds).c_str());
  std::fflush(stderr);
}

void Progress::finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace histseg::batch
