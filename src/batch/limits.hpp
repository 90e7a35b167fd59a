// One set of class limits for many images (--limits-from): read from a result.json
// (its "marks"."widen", the limits its analysis found; a pooled.json of
// `histseg-batch pool` is one) or from a list of gray limits, and applied to an
// image's counts in place of the limits of its own analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "histogram/scaling.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg::batch {

// The limits `given`: the file of that name, a JSON document with "marks": {"widen":
// [{"level", "mark"}]} or text of gray levels separated by commas, semicolons or
// white space; or, when no such file can be opened and `given` is itself such a
// list ("59,72,95"), that list (`listed` then set). Each limit closes a class (its
// last gray); they must be ascending, in 1..255. False with `error` saying what is
// wrong.
bool readLimits(const std::string& given, std::vector<int>& limits, std::string& error,
                bool* listed = nullptr);

// The mark array of `limits` (the form levelTable() and the levelling take).
Marks limitMarks(const std::vector<int>& limits);

// The classes `limits` make, each with the pixels of `counts` (an image's own counts,
// or a 170 x 170 histogram) that fall in it, in ascending gray order, as the
// levelling lists its classes.
std::vector<LevelClass> classesOf(const std::vector<int>& limits, const WideCounts& counts);

}  // namespace histseg::batch
