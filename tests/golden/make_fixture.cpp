// Writes the input of one golden fixture to standard output, or with --list the names
// of all of them, one a line. Used by regenerate.sh.
#include <cstdio>
#include <cstring>
#include <string>

#include "golden/fixtures.hpp"

int main(int argc, char** argv) {
  using histseg::golden::fixtures;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& f : fixtures()) std::printf("%s\n", f.name);
    return 0;
  }
  if (argc == 2) {
    for (const auto& f : fixtures()) {
      if (std::strcmp(argv[1], f.name) != 0) continue;
      const std::string text = f.input(HISTSEG_GOLDEN_SAMPLE);
      return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                     std::fflush(stdout) == 0
                 ? 0
                 : 1;
    }
  }
  std::fprintf(stderr, "usage: %s --list | FIXTURE\n", argv[0]);
  return 2;
}
