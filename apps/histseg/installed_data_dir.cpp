// The data directory of the installed programs. An installed program cannot know a
// directory of the tree it was built in, and must not name one: the user names the
// directory with HISTSEG_DATA_DIR, and without it the program works where it is run.
#include <cstdlib>
#include <string>

#include "data_dir.hpp"

std::string histsegDataDir() {
  const char* named = std::getenv("HISTSEG_DATA_DIR");
  if (named == nullptr || *named == '\0') return "./";
  std::string dir = named;
  if (dir.back() != '/') dir += '/';
  return dir;
}
