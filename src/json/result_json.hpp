// The result of one analysis as a JSON document, for histseg-batch's result.json and
// for any other front end that wants the same document.
//
// The keys are those of histseg/result_fields.hpp, in ascending order at every
// level; every figure is as the trace prints it, before the printing rounds it;
// floats are written with the fewest digits that read back to the same float, and a
// float that is not finite becomes null. The images themselves (the analysed and
// the levelled 170 x 170 grids) are not in the document.
#pragma once

#include <nlohmann/json.hpp>

#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg::json {

nlohmann::json resultToJson(const Result& result);

// The marked levels of a mark array: [{"level", "mark"}].
nlohmann::json marksToJson(const Marks& marks);

// A float as the double with the fewest decimal digits that reads back to it
// (0.1f gives 0.1, not 0.100000001490116); null when not finite.
nlohmann::json floatToJson(float value);

}  // namespace histseg::json
