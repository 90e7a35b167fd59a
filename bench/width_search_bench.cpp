// The width search of the Gaussian fit: the plain evaluation of every width against
// the branch and bound the run uses, on the same inputs in the same binary.
//
// "Cold" runs forget the exponential rows before every iteration, as a fresh run
// starts, where each interval is searched once; "warm" runs keep them, as for a later
// interval (or a later image of the same Analyser) that needs the same widths. The
// plain search has no rows.
//
// Compare medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "bench_inputs.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/width_search_exp.hpp"

namespace histseg {
namespace {

using bench::addBell;
using bench::combHistogram;
using bench::kTeeth;
using bench::kToothWidth;
using bench::kWideHeight;
using bench::kWideSpread;
using bench::wideHistogram;

using Search = HalfFit (*)(ExpRows&, const Histogram&, int, int, int, std::int32_t);

// The plain search in the shape of the fast one; it has no use for the rows.
HalfFit plainSearch(ExpRows&, const Histogram& H, int from, int to, int peak,
                    std::int32_t height) {
  return fitHalfWidthPlain(H, from, to, peak, height);
}

// Both halves of the interval from..to, as the fit searches them.
std::int32_t searchInterval(Search search, ExpRows& rows, const Histogram& H, int from, int to) {
  const int peak = peakLevel(H, from, to);
  const std::int32_t A = H[static_cast<std::size_t>(peak)];
  return search(rows, H, from, peak, peak, A).width + search(rows, H, peak, to, peak, A).width;
}

enum class Rows { kCold, kWarm, kNone };

void runWide(benchmark::State& state, Search search, Rows rows) {
  const Histogram H = wideHistogram();
  ExpRows expRows;
  for (auto _ : state) {
    if (rows == Rows::kCold) expRows.forget();
    benchmark::DoNotOptimize(searchInterval(search, expRows, H, 0, kMaxLevel));
  }
}

// One half spanning all 256 levels (the peak on level 0): the longest single search.
void runFullHalf(benchmark::State& state, Search search, Rows rows) {
  Histogram H{};
  addBell(H, 0, kMaxLevel, 0, kWideHeight, kWideSpread * 2.0);
  const int peak = peakLevel(H, 0, kMaxLevel);
  const std::int32_t A = H[static_cast<std::size_t>(peak)];
  ExpRows expRows;
  for (auto _ : state) {
    if (rows == Rows::kCold) expRows.forget();
    benchmark::DoNotOptimize(search(expRows, H, peak, kMaxLevel, peak, A).width);
  }
}

void runComb(benchmark::State& state, Search search, Rows rows) {
  const Histogram H = combHistogram();
  ExpRows expRows;
  for (auto _ : state) {
    if (rows == Rows::kCold) expRows.forget();
    std::int32_t sum = 0;
    for (int t = 0; t < kTeeth; ++t) {
      sum += searchInterval(search, expRows, H, t * kToothWidth,
                            t * kToothWidth + kToothWidth - 1);
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_WideInterval_Plain(benchmark::State& s) { runWide(s, plainSearch, Rows::kNone); }
void BM_WideInterval_FastCold(benchmark::State& s) { runWide(s, fitHalfWidth, Rows::kCold); }
void BM_WideInterval_FastWarm(benchmark::State& s) { runWide(s, fitHalfWidth, Rows::kWarm); }
void BM_FullHalf_Plain(benchmark::State& s) { runFullHalf(s, plainSearch, Rows::kNone); }
void BM_FullHalf_FastCold(benchmark::State& s) { runFullHalf(s, fitHalfWidth, Rows::kCold); }
void BM_FullHalf_FastWarm(benchmark::State& s) { runFullHalf(s, fitHalfWidth, Rows::kWarm); }
void BM_Comb_Plain(benchmark::State& s) { runComb(s, plainSearch, Rows::kNone); }
void BM_Comb_FastCold(benchmark::State& s) { runComb(s, fitHalfWidth, Rows::kCold); }
void BM_Comb_FastWarm(benchmark::State& s) { runComb(s, fitHalfWidth, Rows::kWarm); }

BENCHMARK(BM_WideInterval_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideInterval_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideInterval_FastWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullHalf_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullHalf_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullHalf_FastWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Comb_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Comb_FastCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Comb_FastWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace histseg
