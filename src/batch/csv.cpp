/*
 * Builds CSV records, quoting a field only where its text needs it.
 */
#include "batch/csv.hpp"

namespace histseg::batch {

std::string csvField(const std::string& text) {
  // An empty field has no first or last character, so emptiness is tested before looking at them.
  const bool edgeBlank = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  if (text.find_first_of(",\"\r\n") == std::string::npos && !edgeBlank) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csvField(fields[i]);
  }
  out += '\n';
  return out;
}

}  // namespace histseg::batch
