// The whole run in process on a scratch data directory holding the sample: the
// production run against the plain one. The trace goes to the null device through
// stdio and the pauses return at once.
//
// The production run is cold in every iteration, as a fresh process is: its width-
// search rows are forgotten first (the same rows object, so the pages stay mapped, as
// the one pool of a process does). Three variants show what the rows cost beyond that:
// - a fresh Analyser per iteration, the executable's way: rows, arrays and result
//   allocated and freed again in every run. The C library's allocator hands the freed
//   blocks back to the next run, so their pages are already there;
// - the same with the freed memory given back to the system between iterations
//   (outside the timing), so that every run touches fresh pages as a new process does;
// - one Analyser kept warm over all iterations (many images through one context).
// Each reports its minor page faults per run.
//
// Compare medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>

#include "bench_inputs.hpp"
#include "histseg/console.hpp"
#include "histseg/histseg.hpp"
#include "histseg/result.hpp"
#include "intervals/width_search_exp.hpp"
#include "main/pipeline.hpp"
#include "plain_pipeline.hpp"

namespace histseg {
namespace {

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs `run(console, dataDir)` once per iteration; it returns the exit status.
template <class Run>
void runWhole(benchmark::State& state, Run run) {
  bench::SampleDir dir(bench::kSampleImage);
  if (!dir.ok()) {
    state.SkipWithError("cannot prepare the data directory");
    return;
  }
  bench::NullDeviceConsole sink;
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    if (run(sink, dir.dirText()) != 0) state.SkipWithError("the run failed");
    benchmark::ClobberMemory();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore),
                                                benchmark::Counter::kAvgIterations);
}

void BM_WholeRun_Plain(benchmark::State& state) {
  auto arrays = std::make_unique<RunArrays>();
  runWhole(state, [&](Console& out, const char* dir) {
    *arrays = RunArrays{};
    const int status = plain::runPipeline(out, dir, *arrays);
    benchmark::DoNotOptimize(arrays->matr_out.data());
    return status;
  });
}

// Fresh arrays, a fresh result and forgotten rows in every iteration.
void BM_WholeRun_Production(benchmark::State& state) {
  auto rows = std::make_unique<ExpRows>();
  auto arrays = std::make_unique<RunArrays>();
  auto result = std::make_unique<Result>();
  runWhole(state, [&](Console& out, const char* dir) {
    rows->forget();
    *arrays = RunArrays{};
    *result = Result{};
    const int status = runPipeline(Run{out, *rows, *arrays, *result, nullptr}, dir);
    benchmark::DoNotOptimize(arrays->matr_out.data());
    return status;
  });
}

// What the executable does once: a new Analyser and result for the run.
void BM_WholeRun_ProductionFreshAnalyser(benchmark::State& state) {
  runWhole(state, [](Console& out, const char* dir) {
    auto result = std::make_unique<Result>();
    Analyser analyser;
    const int status = analyser.runFiles(dir, out, *result);
    benchmark::DoNotOptimize(result->levelled.data());
    return status;
  });
}

// As above, with the pages of the freed blocks returned before each run.
void BM_WholeRun_ProductionFreshPages(benchmark::State& state) {
  runWhole(state, [&state](Console& out, const char* dir) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    auto result = std::make_unique<Result>();
    Analyser analyser;
    const int status = analyser.runFiles(dir, out, *result);
    benchmark::DoNotOptimize(result->levelled.data());
    return status;
  });
}

// One Analyser for every iteration: the rows of the sample are there after the first.
void BM_WholeRun_ProductionWarm(benchmark::State& state) {
  Analyser analyser;
  auto result = std::make_unique<Result>();
  runWhole(state, [&](Console& out, const char* dir) {
    const int status = analyser.runFiles(dir, out, *result);
    benchmark::DoNotOptimize(result->levelled.data());
    return status;
  });
}

BENCHMARK(BM_WholeRun_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun_Production)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun_ProductionFreshAnalyser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun_ProductionFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun_ProductionWarm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace histseg
