// What a batch shows while it runs, on standard error: the progress line (done /
// total, images per second, the time left), rewritten in place on a terminal, and
// every failure as it happens, above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace histseg::batch {

// The text of the line after `done` of `total` images in `seconds`, `skipped` of
// them found up to date: "  37/1000 images  12.3/s  1:19 left", with
// "  (5 up to date)" after the count when some were. The rate and the time left
// count only the images worked on (done - skipped): a folder found up to date costs
// next to nothing, so counting it would promise the rest too soon. Without a rate
// yet: "  0/1000 images". With `columns` > 0 the text is cut to columns - 1
// characters, so that it never wraps on a terminal that narrow.
std::string progressText(std::size_t done, std::size_t skipped, std::size_t total, double seconds,
                         std::size_t columns);

class Progress {
 public:
  // The line is shown only when `enabled` (not --quiet) and standard error is a
  // terminal.
  Progress(std::size_t total, bool enabled);
  // Rewrites the line (at most ten times a second, and at the end).
  void update(std::size_t done, std::size_t skipped);
  // Prints `line` (a newline is added) at once, above the progress line when one is
  // shown. Safe to call from any thread.
  void message(const std::string& line);
  // Clears the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void draw();  // with mutex_ held
  std::mutex mutex_;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  std::size_t done_ = 0;
  std::size_t skipped_ = 0;
  bool drawn_ = false;
};

}  // namespace histseg::batch
