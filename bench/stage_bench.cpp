// The stages the plain run writes differently, each next to the production one on the
// same input: the fit (on the sample, on the worst case and on the comb), the reader
// with its echo, the levelling and the two writers; and the widening on the sample,
// which both runs share.
//
// The trace goes to the null device through stdio, as a real run's goes to a file.
// "Cold" fits forget the shared exponential rows before every iteration, as at the
// start of a run; "warm" ones keep them. The plain search has no rows.
//
// Compare medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_inputs.hpp"
#include "histogram/histogram.hpp"
#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "image/levelling.hpp"
#include "image/reader.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/intervals.hpp"
#include "intervals/width_search_exp.hpp"
#include "plain_pipeline.hpp"

namespace histseg {
namespace {

using bench::bundledSample;
using bench::NullDeviceConsole;

enum class Rows { kCold, kWarm, kNone };

// The whole fit stage on `H` from the marks `marks`, fresh tables every iteration.
void runFit(benchmark::State& state, const Histogram& H, const Marks& marks,
            HalfWidthSearch search, Rows rows) {
  NullDeviceConsole sink;
  ScopedConsole scope(sink);
  for (auto _ : state) {
    if (rows == Rows::kCold) forgetExpRows();
    Marks Prags = marks;
    ErrorTable errors{};
    WidthTable widths{};
    gaussCalc1With(H, Prags, errors, widths, search);
    benchmark::DoNotOptimize(Prags.data());
    benchmark::DoNotOptimize(errors.data());
    benchmark::DoNotOptimize(widths.data());
    benchmark::ClobberMemory();
  }
}

void fitSample(benchmark::State& state, HalfWidthSearch search, Rows rows) {
  const bench::SampleStages& s = bundledSample();
  runFit(state, s.Hist, s.screened, search, rows);
}

void fitWorstCase(benchmark::State& state, HalfWidthSearch search, Rows rows) {
  runFit(state, bench::wideHistogram(), Marks{}, search, rows);
}

void fitComb(benchmark::State& state, HalfWidthSearch search, Rows rows) {
  runFit(state, bench::combHistogram(), bench::combMarks(), search, rows);
}

void BM_GaussCalc1_Sample_Plain(benchmark::State& s) {
  fitSample(s, fitHalfWidthPlain, Rows::kNone);
}
void BM_GaussCalc1_Sample_FastCold(benchmark::State& s) {
  fitSample(s, fitHalfWidth, Rows::kCold);
}
void BM_GaussCalc1_Sample_FastWarm(benchmark::State& s) {
  fitSample(s, fitHalfWidth, Rows::kWarm);
}
void BM_GaussCalc1_WorstCase_Plain(benchmark::State& s) {
  fitWorstCase(s, fitHalfWidthPlain, Rows::kNone);
}
void BM_GaussCalc1_WorstCase_FastCold(benchmark::State& s) {
  fitWorstCase(s, fitHalfWidth, Rows::kCold);
}
void BM_GaussCalc1_WorstCase_FastWarm(benchmark::State& s) {
  fitWorstCase(s, fitHalfWidth, Rows::kWarm);
}
void BM_GaussCalc1_Comb_Plain(benchmark::State& s) {
  fitComb(s, fitHalfWidthPlain, Rows::kNone);
}
void BM_GaussCalc1_Comb_FastCold(benchmark::State& s) {
  fitComb(s, fitHalfWidth, Rows::kCold);
}
void BM_GaussCalc1_Comb_FastWarm(benchmark::State& s) {
  fitComb(s, fitHalfWidth, Rows::kWarm);
}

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
  ScopedConsole scope(sink);
  for (auto _ : state) {
    Marks Prags = s.fitted;
    transformGauss(s.Hist, Prags, s.errors_min, s.b_min);
    benchmark::DoNotOptimize(Prags.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransformGauss_Sample)->Unit(benchmark::kMicrosecond);

// The reader and its echo of 28 900 values, from the bundled sample file.
void BM_ReadImage_Plain(benchmark::State& state) {
  NullDeviceConsole sink;
  ScopedConsole scope(sink);
  static Image matr;
  for (auto _ : state) {
    if (!plain::readImage(bench::kSampleImage, matr)) state.SkipWithError("cannot read");
    benchmark::DoNotOptimize(matr.data());
    benchmark::ClobberMemory();
  }
}
void BM_ReadImage_Production(benchmark::State& state) {
  NullDeviceConsole sink;
  ScopedConsole scope(sink);
  static Image matr;
  for (auto _ : state) {
    ReadSummary summary;
    if (readImage(bench::kSampleImage, matr, summary) != ReadStatus::Ok) {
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
// a scratch directory.
using HistWriter = bool (*)(const Histogram&, const char*);
using ImageWriter = bool (*)(const Image&, const char*);

void runHistWriter(benchmark::State& state, HistWriter write) {
  const bench::SampleStages& s = bundledSample();
  bench::SampleDir dir(bench::kSampleImage);
  const std::string path = dir.file(kSmoothHistFile);
  for (auto _ : state) {
    if (!write(s.Hist, path.c_str())) state.SkipWithError("cannot write");
  }
}

void runImageWriter(benchmark::State& state, ImageWriter write) {
  const bench::SampleStages& s = bundledSample();
  static Image levelled;
  nivelare(s.widened, s.matrice, levelled);
  bench::SampleDir dir(bench::kSampleImage);
  const std::string path = dir.file(kLevelledFile);
  for (auto _ : state) {
    if (!write(levelled, path.c_str())) state.SkipWithError("cannot write");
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
BENCHMARK(BM_HistInFile_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistInFile_Production)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLevelledImage_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteLevelledImage_Production)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace histseg
