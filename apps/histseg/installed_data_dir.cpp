// The data directory of the installed programs. An installed program cannot know a
// directory of the tree it was built in, and must not name one: the user names the
// directory with HISTSEG_DATA_DIR, and without it the program works where it is run.
#include <cstdlib>

#include "data_dir.hpp"

const char* histsegDataDir() {
  const char* named = std::getenv("HISTSEG_DATA_DIR");
  return named == nullptr || *named == '\0' ? "./" : named;
}
