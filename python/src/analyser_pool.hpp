// Analysers for the module's calls. An Analyser keeps the exponential rows of the
// width fit from one image to the next, so the module lends each call one that an
// earlier call has warmed, and any number of threads analyse at once, each with an
// Analyser of its own.
#pragma once

#include <memory>

#include "histseg/histseg.hpp"

namespace histseg::python {

class AnalyserLease {
 public:
  AnalyserLease();  // takes an idle Analyser, or makes one when none is idle
  ~AnalyserLease();  // gives it back
  AnalyserLease(const AnalyserLease&) = delete;
  AnalyserLease& operator=(const AnalyserLease&) = delete;

  Analyser& operator*() { return *analyser_; }
  Analyser* operator->() { return analyser_.get(); }

 private:
  std::unique_ptr<Analyser> analyser_;
};

}  // namespace histseg::python
