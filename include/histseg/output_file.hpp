// Output files of the run. Every run rewrites the same four files; on a disk file
// system, truncating a file and writing it again makes the system free and allocate
// its blocks anew and push them out at close, which costs far more than the writing
// itself. So an output is written over its old content and cut to the new length
// when closed: the file ends with exactly the bytes written, as after truncation.
#pragma once

#include <cstdio>

namespace histseg {

// Opens `path` for writing from its first byte, creating it (mode 0666 less the
// umask) when missing, without truncating it. Null on failure, with errno set.
std::FILE* openOutput(const char* path);

// Flushes `fp`, cuts a regular file to the bytes written, and closes it. Returns
// 0, or EOF with errno set when flushing, cutting or closing failed; `fp` is closed
// in every case.
int closeOutput(std::FILE* fp);

}  // namespace histseg
