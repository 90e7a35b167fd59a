// The whole run in process on a scratch data directory holding the sample: the
// production run against the plain one. The trace goes to the null device through
// stdio and the pauses return at once. Every production iteration starts with the
// shared exponential rows forgotten, as a fresh process does.
//
// Compare medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "histseg/console.hpp"
#include "intervals/width_search_exp.hpp"
#include "main/pipeline.hpp"
#include "plain_pipeline.hpp"

namespace histseg {
namespace {

// Static: the two images stay off the stack, as in the real run.
RunArrays arrays;

template <class Run>
void runWhole(benchmark::State& state, Run run) {
  bench::SampleDir dir(bench::kSampleImage);
  if (!dir.ok()) {
    state.SkipWithError("cannot prepare the data directory");
    return;
  }
  bench::NullDeviceConsole sink;
  ScopedConsole scope(sink);
  for (auto _ : state) {
    arrays = RunArrays{};
    if (run(dir.dirText(), arrays) != 0) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(arrays.matr_out.data());
    benchmark::ClobberMemory();
  }
}

void BM_WholeRun_Plain(benchmark::State& state) {
  runWhole(state, [](const char* dir, RunArrays& a) { return plain::runPipeline(dir, a); });
}

void BM_WholeRun_Production(benchmark::State& state) {
  runWhole(state, [](const char* dir, RunArrays& a) {
    forgetExpRows();
    return runPipeline(dir, a);
  });
}

BENCHMARK(BM_WholeRun_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun_Production)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace histseg
