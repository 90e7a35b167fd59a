// Text helpers for the HTML and SVG of the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace histseg::report {

// `text` with &, <, >, " and ' replaced by entities, safe both as element content
// and inside a quoted attribute value.
std::string escapeHtml(std::string_view text);

// Standard base64 (with padding) of `bytes`, for data: URLs.
std::string base64(const std::vector<std::uint8_t>& bytes);

// A coordinate for SVG: fixed point with one decimal, no exponent, "-0.0" never
// printed, so the markup does not depend on the locale or on rounding noise.
std::string coord(double value);

// printf-style formatting into a string of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace histseg::report
