// The interval analysis: finds the class limits on the smoothed histogram and
// records them in the mark array. Each stage prints its trace on the console it is
// given and hands back a record of what it found, built from the values it prints.
#pragma once

#include <cstdint>
#include <vector>

#include "histseg/console.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/width_search_exp.hpp"

namespace histseg {

// Clears `Prags`, scans the 14 fixed windows of `H` for flat stretches, marks both
// ends of every run of flat windows with kFlatMark and, when there was a run, writes
// the limits of the longest (the later on ties) to `pragm1` and `pragm2`. Traces
// every window and pauses after each of the first 13.
FlatResult pragHNT(Console& out, const Histogram& H, std::int32_t& pragm1, std::int32_t& pragm2,
                   Marks& Prags);

// Screens every interval between marks by overlapping sub-intervals of at most 24
// levels and puts kGaussMark on both limits of each whose centre mean stands above
// both edge means. Traces every screened sub-interval.
std::vector<ScreenedInterval> itervaleGauss(Console& out, const Histogram& H, Marks& Prags);

// Fits a Gaussian width to every peaked interval between marks, records width and
// error in `Bs` and `Errors` (entries 0..19, in ascending gray order; later fits are
// traced and marked but not recorded) and puts kGaussMark on both its limits.
std::vector<FitRecord> gaussCalc1(Console& out, ExpRows& rows, const Histogram& H, Marks& Prags,
                                  ErrorTable& Errors, WidthTable& Bs);

// gaussCalc1 with the half-width search given: the benchmarks and tests run it with
// the plain search to compare. Results are the same for every exact search.
std::vector<FitRecord> gaussCalc1With(Console& out, const Histogram& H, Marks& Prags,
                                      ErrorTable& Errors, WidthTable& Bs,
                                      const HalfWidthSearch& search);

// Takes the Gauss marks in pairs and moves the limits of each pair outwards while
// the bell of width Bopt[n] follows the histogram. `Errors` is not changed. A pair
// whose ordinal has no recorded width (n >= 20 or Bopt[n] <= 0) is left as it is and
// has no record.
std::vector<WideningRecord> transformGauss(Console& out, const Histogram& H, Marks& Prags,
                                           const ErrorTable& Errors, const WidthTable& Bopt);

}  // namespace histseg
