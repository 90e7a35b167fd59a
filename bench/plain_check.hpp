// The check that keeps the comparison of the benchmarks honest: the plain run and the
// production run, each in process on its own copy of the sample, must print the same
// trace with the pauses in the same places and write the same four files.
#pragma once

#include <string>

namespace histseg::bench {

// Runs both on the image at `samplePath`. Returns true when every byte agrees;
// otherwise false with `why` naming the first difference.
bool plainMatchesProduction(const char* samplePath, std::string& why);

}  // namespace histseg::bench
