// The benchmark binary: first checks that the plain run and the production run agree
// byte for byte on the sample (nothing is measured when they do not), then runs the
// benchmarks selected by the usual Google Benchmark flags.
//
//   histseg_bench --check-only   only the check; exit status 0 when both agree
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_inputs.hpp"
#include "plain_check.hpp"

namespace {

// Removes `flag` from the arguments; true when it was there.
bool takeFlag(int& argc, char** argv, const char* flag) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checkOnly = takeFlag(argc, argv, "--check-only");

  std::string why;
  if (!histseg::bench::plainMatchesProduction(histseg::bench::kSampleImage, why)) {
    std::fprintf(stderr, "histseg_bench: the plain run does not match the production run: %s\n",
                 why.c_str());
    return 1;
  }
  if (checkOnly) {
    std::printf("plain and production runs agree on %s\n", histseg::bench::kSampleImage);
    return 0;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
