// Analyses an image given as input text in memory and prints its classes, one line
// each: "first-last level pixels". Usage: histseg_consumer IMAGE.txt
#include <histseg/histseg.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: histseg_consumer IMAGE.txt\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "histseg_consumer: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  histseg::Analyser analyser;
  auto result = std::make_unique<histseg::Result>();
  analyser.analyseText(text, argv[1], *result);
  if (!result->completed) return 1;

  std::printf("histseg %s\n", histseg::version());
  for (const histseg::LevelClass& c : result->classes) {
    std::printf("%d-%d %d %ld\n", c.firstGray, c.lastGray, c.level, c.pixels);
  }
  // The in-memory analysis gives the same levelled image as the file-based run writes.
  std::fputs(histseg::levelledText(result->levelled).c_str(), stderr);
  return result->status;
}
