// What whole-file replacement costs a run, on the disk the benchmark runs on
// (TMPDIR): the four outputs of the sample written the old way (over the old content,
// cut at close), replaced by rename, and replaced with fsync of the file and the
// directory. Run it on a real disk to see what waiting for the disk costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "histseg/histseg.hpp"
#include "io/atomic_file.hpp"

namespace {

struct Outputs {
  std::filesystem::path dir;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
};

Outputs& outputs() {
  static Outputs o = [] {
    Outputs made;
    const char* tmp = std::getenv("TMPDIR");
    made.dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "histseg-replace-bench";
    std::filesystem::create_directories(made.dir);
    std::ifstream in(HISTSEG_SAMPLE_IMAGE, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    histseg::Analyser analyser;
    histseg::Result result;
    analyser.analyseText(text, "sample", result);
    made.files = {{(made.dir / "out.csv").string(), histseg::histogramText(result.raw)},
                  {(made.dir / "out1.csv").string(), histseg::histogramText(result.smoothed)},
                  {(made.dir / "out2.csv").string(), histseg::histogramText(histseg::Histogram{})},
                  {(made.dir / "blood_cells1.txt").string(), histseg::levelledText(result.levelled)}};
    return made;
  }();
  return o;
}

// The way outputs were written before: over the old content, cut to length at close.
void overwrite(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
      ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

void BM_OutputsOverwritten(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [path, data] : outputs().files) overwrite(path, data);
  }
}
BENCHMARK(BM_OutputsOverwritten)->Unit(benchmark::kMicrosecond);

void replaceAll(benchmark::State& state, histseg::io::Durability durability) {
  for (auto _ : state) {
    for (const auto& [path, data] : outputs().files) {
      if (!histseg::io::replaceFile(path.c_str(), data, durability)) {
        state.SkipWithError("replacement failed");
        return;
      }
    }
  }
}

void BM_OutputsReplaced(benchmark::State& state) { replaceAll(state, histseg::io::Durability::Rename); }
BENCHMARK(BM_OutputsReplaced)->Unit(benchmark::kMicrosecond);

void BM_OutputsReplacedAndSynced(benchmark::State& state) {
  replaceAll(state, histseg::io::Durability::Sync);
}
BENCHMARK(BM_OutputsReplacedAndSynced)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
