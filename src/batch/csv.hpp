// CSV fields as RFC 4180 quotes them.
#pragma once

#include <string>
#include <vector>

namespace histseg::batch {

// The field as it stands in a CSV record: unchanged unless it holds a comma, a
// double quote, a carriage return or a line feed (or starts or ends with a blank),
// in which case it is enclosed in double quotes with every inner quote doubled.
std::string csvField(const std::string& text);

// The fields joined by commas, with a final "\n".
std::string csvRecord(const std::vector<std::string>& fields);

}  // namespace histseg::batch
