// The stages the plain run writes differently, each next to the production one on the
// same input: the fit (on the sample, on the worst case and on the comb), the reader
// with its echo, the levelling and the two writers; and the widening on the sample,
// which both runs share, and the production run's look for leftovers of killed runs.
//
// The trace goes to the null device through stdio, as a real run's goes to a file.
// "Cold" fits forget the exponential rows before every iteration, as a fresh run
// starts; "warm" ones keep them. The plain search has no rows.
//
// Compare medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "histogram/histogram.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"
#include "intervals/width_search_exp.hpp"
#include "io/atomic_file.hpp"
#include "level/levelling.hpp"
#include "plain_pipeline.hpp"
#include "read/reader.hpp"
#include "write/output_files.hpp"

namespace histseg {
namespace {

using bench::bundledSample;
using bench::NullDeviceConsole;

// The plain search, or the run's fit with its rows forgotten before every iteration
// (cold) or kept (warm).
enum class Fit { kPlain, kCold, kWarm };

// The whole fit stage on `H` from the marks `marks`, fresh tables every iteration.
void runFit(benchmark::State& state, const Histogram& H, const Marks& marks, Fit fit) {
  NullDeviceConsole sink;
  ExpRows rows;
  for (auto _ : state) {
    if (fit == Fit::kCold) rows.forget();
    Marks Prags = marks;
    ErrorTable errors{};
    WidthTable widths{};
    if (fit == Fit::kPlain) {
      benchmark::DoNotOptimize(gaussCalc1With(sink, H, Prags, errors, widths, fitHalfWidthPlain));
    } else {
      benchmark::DoNotOptimize(gaussCalc1(sink, rows, H, Prags, errors, widths));
    }
    benchmark::DoNotOptimize(Prags.data());
    benchmark::DoNotOptimize(errors.data());
    benchmark::DoNotOptimize(widths.data());
    benchmark::ClobberMemory();
  }
}

void fitSample(benchmark::State& state, Fit fit) {
  const bench::SampleStages& s = bundledSample();
  runFit(state, s.Hist, s.screened, fit);
}

void fitWorstCase(benchmark::State& state, Fit fit) {
  runFit(state, bench::wideHistogram(), Marks{}, fit);
}

void fitComb(benchmark::State& state, Fit fit) {
  runFit(state, bench::combHistogram(), bench::combMarks(), fit);
}

void BM_GaussCalc1_Sample_Plain(benchmark::State& s) { fitSample(s, Fit::kPlain); }
void BM_GaussCalc1_Sample_FastCold(benchmark::State& s) { fitSample(s, Fit::kCold); }
void BM_GaussCalc1_Sample_FastWarm(benchmark::State& s) { fitSample(s, Fit::kWarm); }
void BM_GaussCalc1_WorstCase_Plain(benchmark::State& s) { fitWorstCase(s, Fit::kPlain); }
void BM_GaussCalc1_WorstCase_FastCold(benchmark::State& s) { fitWorstCase(s, Fit::kCold); }
void BM_GaussCalc1_WorstCase_FastWarm(benchmark::State& s) { fitWorstCase(s, Fit::kWarm); }
void BM_GaussCalc1_Comb_Plain(benchmark::State& s) { fitComb(s, Fit::kPlain); }
void BM_GaussCalc1_Comb_FastCold(benchmark::State& s) { fitComb(s, Fit::kCold); }
void BM_GaussCalc1_Comb_FastWarm(benchmark::State& s) { fitComb(s, Fit::kWarm); }

BENCHMARK(BM_GaussCalc1_Sample_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_Sample_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_Sample_FastWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_WorstCase_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_WorstCase_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_WorstCase_FastWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_Comb_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_Comb_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussCalc1_Comb_FastWarm)->Unit(benchmark::kMicrosecond);

// The widening on the sample as the run gives it the fitted marks and widths. Both
// runs use this one; it is here for its share of the whole run.
void BM_TransformGauss_Sample(benchmark::State& state) {
  const bench::SampleStages& s = bundledSample();
  NullDeviceConsole sink;
  for (auto _ : state) {
    Marks Prags = s.fitted;
    benchmark::DoNotOptimize(transformGauss(sink, s.Hist, Prags, s.errors_min, s.b_min));
    benchmark::DoNotOptimize(Prags.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransformGauss_Sample)->Unit(benchmark::kMicrosecond);

// The reader and its echo of 28 900 values, from the bundled sample file.
void BM_ReadImage_Plain(benchmark::State& state) {
  NullDeviceConsole sink;
  static Image matr;
  for (auto _ : state) {
    if (!plain::readImage(sink, bench::kSampleImage, matr)) state.SkipWithError("cannot read");
    benchmark::DoNotOptimize(matr.data());
    benchmark::ClobberMemory();
  }
}
void BM_ReadImage_Production(benchmark::State& state) {
  NullDeviceConsole sink;
  static Image matr;
  for (auto _ : state) {
    ReadSummary summary;
    if (readImage(sink, bench::kSampleImage, matr, summary) != ReadStatus::Ok) {
      state.SkipWithError("cannot read");
    }
    benchmark::DoNotOptimize(matr.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadImage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadImage_Production)->Unit(benchmark::kMicrosecond);

// The levelling of the sample by its widened marks.
void BM_Nivelare_Plain(benchmark::State& state) {
  const bench::SampleStages& s = bundledSample();
  static Image out;
  for (auto _ : state) {
    plain::nivelare(s.widened, s.matrice, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void BM_Nivelare_Production(benchmark::State& state) {
  const bench::SampleStages& s = bundledSample();
  static Image out;
  for (auto _ : state) {
    nivelare(s.widened, s.matrice, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nivelare_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nivelare_Production)->Unit(benchmark::kMicrosecond);

// The two writers: the smoothed histogram of the sample and its levelled image, into
// a scratch directory. The production writers replace the file as a whole (a
// temporary beside it, renamed over it); the plain ones write over it in place.
using HistWriter = bool (*)(Console&, const Histogram&, const char*);
using ImageWriter = bool (*)(Console&, const Image&, const char*);

void runHistWriter(benchmark::State& state, HistWriter write) {
  const bench::SampleStages& s = bundledSample();
  bench::SampleDir dir(bench::kSampleImage);
  const std::string path = dir.file(kSmoothHistFile);
  NullDeviceConsole sink;
  for (auto _ : state) {
    if (!write(sink, s.Hist, path.c_str())) state.SkipWithError("cannot write");
  }
}

void runImageWriter(benchmark::State& state, ImageWriter write) {
  const bench::SampleStages& s = bundledSample();
  static Image levelled;
  nivelare(s.widened, s.matrice, levelled);
  bench::SampleDir dir(bench::kSampleImage);
  const std::string path = dir.file(kLevelledFile);
  NullDeviceConsole sink;
  for (auto _ : state) {
    if (!write(sink, levelled, path.c_str())) state.SkipWithError("cannot write");
  }
}

void BM_HistInFile_Plain(benchmark::State& s) { runHistWriter(s, plain::HistInFile); }
void BM_HistInFile_Production(benchmark::State& s) { runHistWriter(s, HistInFile); }
void BM_WriteLevelledImage_Plain(benchmark::State& s) {
  runImageWriter(s, plain::writeLevelledImage);
}
void BM_WriteLevelledImage_Production(benchmark::State& s) {
  runImageWriter(s, writeLevelledImage);
}
// What the production run does before its writers and the plain one does not: it looks
// beside each of the four outputs for temporaries that a killed run left (there are
// none here; the directory holds the input and the four outputs, as after a run).
void BM_RemoveLeftovers_Production(benchmark::State& state) {
  const bench::SampleStages& s = bundledSample();
  bench::SampleDir dir(bench::kSampleImage);
  NullDeviceConsole sink;
  constexpr const char* kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile,
                                      kLevelledFile};
  for (const char* name : kOutputs) {
    if (!dir.ok() || !HistInFile(sink, s.Hist, dir.file(name).c_str())) {
      state.SkipWithError("cannot prepare the data directory");
      return;
    }
  }
  const std::vector<std::string> names(std::begin(kOutputs), std::end(kOutputs));
  for (auto _ : state) io::removeStaleTemporaries(dir.dirText(), names);
}
BENCHMARK(BM_RemoveLeftovers_Production)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_HistInFile_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistInFile_Production)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLevelledImage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLevelledImage_Production)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace histseg
