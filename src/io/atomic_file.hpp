// Replacing a file as a whole. Every file the executables write goes through here, so
// that a run killed at any moment leaves each output either as it was or complete:
// the new content goes to a temporary file beside the old one, is flushed, and is
// renamed over it in one step.
//
// Temporaries are named ".<name>.tmp-<pid>-XXXXXX" (hidden, never an output's name),
// created exclusively and never through a link; a failed replacement removes its own.
// Leftovers of a killed run are removed by removeStaleTemporaries() of the next run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace histseg::io {

// How a replacement ended.
enum class ReplaceStep {
  Done,    // the new content is in place
  Create,  // the file could not be opened for writing: nothing was written
  Write,   // writing, flushing or renaming failed: the old file is as it was
};

struct ReplaceOutcome {
  ReplaceStep step = ReplaceStep::Done;
  int error = 0;  // errno of the failure
  explicit operator bool() const { return step == ReplaceStep::Done; }
};

// Whether a replacement waits for the data (and the directory entry) to reach the
// disk. See the comment in atomic_file.cpp for the choice of the default.
enum class Durability { Rename, Sync };

// Replaces `path` with `data`.
// - A missing file is created (mode 0666 less the umask); an existing regular file
//   keeps its permission bits.
// - A link is followed: the file it names is replaced, the link stays.
// - A path naming something that is not a regular file (a device such as /dev/full,
//   a pipe) is written in place, as it cannot be replaced.
// - A directory, or an existing file the user may not write, gives Create.
ReplaceOutcome replaceFile(const char* path, std::string_view data,
                           Durability durability = Durability::Rename);

// Removes the temporaries that killed replacements of the files `names` in `dir` may
// have left (".<name>.tmp-<pid>-*" whose process is gone, or older than ten minutes,
// so that a replacement running at the same time is not disturbed), in one pass over
// the directory. Errors are ignored: a leftover is harmless, only untidy.
void removeStaleTemporaries(const char* dir, const std::vector<std::string>& names);

}  // namespace histseg::io
