// The progress line of a batch on a terminal: done / total, images per second and
// the time left, rewritten in place on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace histseg::batch {

// The text of the line after `done` of `total` images in `seconds`:
// "  37/1000 images  12.3/s  1:18 left". Without a rate yet: "  0/1000 images".
std::string progressText(std::size_t done, std::size_t total, double seconds);

class Progress {
 public:
  // Shown only when `enabled` (not --quiet) and standard error is a terminal.
  Progress(std::size_t total, bool enabled);
  // Rewrites the line (at most ten times a second, and at the end).
  void update(std::size_t done);
  // Clears the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  std::size_t lastDone_ = static_cast<std::size_t>(-1);
};

}  // namespace histseg::batch
