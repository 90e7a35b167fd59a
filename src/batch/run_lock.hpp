// One run per output directory. Two runs writing the same folders would remove each
// other's temporaries at start-up and replace each other's folders, so a run holds a
// lock in the output directory from before its clean-up until its summaries are
// written:
// - an unsharded run locks DIR/.histseg-batch.lock exclusively;
// - a shard locks it shared (shards of one batch run side by side, each touching
//   only its own inputs' folders and temporaries) and its own
//   DIR/.histseg-batch-shard-K-of-N.lock exclusively (the same shard twice is two
//   runs of the same folders).
// The locks are flock(2) locks, released by the system when the process ends however
// it ends, so a killed run leaves nothing to clean up. The files stay, empty
// (removing a lock file races with a run about to take it); the pid a run turned
// away names is the holder's, as the kernel lists it.
#pragma once

#include <string>

namespace histseg::batch {

// The lock file every run and merge leaves in its output directory.
inline constexpr char kRunLockName[] = ".histseg-batch.lock";

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the locks of a run into `dir` (an existing directory): `shardTag` is ""
  // for an unsharded run, else "K-of-N" as in the shard's summary names. When
  // another run holds them: without `wait`, returns false with `busy` set and
  // `error` saying "DIR is in use by another histseg-batch (pid N)"; with `wait`,
  // calls `waiting` once with that message, then blocks until the locks are free.
  // Any other failure (the lock file cannot be made): false with `error` set and
  // `busy` false.
  bool acquire(const std::string& dir, const std::string& shardTag, bool wait,
               void (*waiting)(const std::string& message), bool& busy, std::string& error);

 private:
  void release();
  int mainFd_ = -1;
  int shardFd_ = -1;
};

// The output directory of a command, made when missing and locked as acquire() says
// (`tag`, `wait`, `waiting` as there). False with the reason said on standard error,
// after `tool`: the directory cannot be made, or another run holds it.
bool openOutputDirectory(const std::string& dir, const std::string& tag, bool wait,
                         void (*waiting)(const std::string& message), const char* tool,
                         RunLock& lock);

}  // namespace histseg::batch
