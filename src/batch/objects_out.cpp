#include "batch/objects_out.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "batch/csv.hpp"
#include "batch/input_job.hpp"
#include "batch/inputs.hpp"
#include "io/atomic_file.hpp"
#ifdef HISTSEG_BATCH_EXPORTS
#include "exports/exports.hpp"
#include "report/palette.hpp"
#endif

namespace histseg::batch {

#ifdef HISTSEG_BATCH_EXPORTS
void writeObjectExports(TempFolder& folder, const objects::Objects& found, const std::string& csv,
                        const std::uint8_t* gray, unsigned formats) {
  const exports::ObjectTable table = exports::parseObjectsCsv(csv);
  exports::Source source;
  source.labels = {found.labels.data(), found.width, found.height};
  source.gray = gray;
  source.table = &table;
  // The classes in the report's colours, so that a class looks the same everywhere.
  for (const std::int32_t level : found.levels) {
    const report::Rgb c = report::classColour(level);
    source.colours.push_back({level, {c.r, c.g, c.b}});
  }
  for (const std::string& name : exports::writeExports(source, formats, folder.path())) {
    folder.recordFile(name);
  }
}
#endif

bool batchObjectsCsv(const std::string& outDir, const std::vector<SummaryRow>& rows,
                     const std::string& header, std::string& text, std::string& error) {
  std::string firstHeader;
  std::string from;
  std::string body;
  for (const SummaryRow& row : rows) {
    if (row.status != "ok" || !row.folder) continue;
    const std::string& folder = *row.folder;
    const std::string path = (!folder.empty() && folder[0] == '/' ? folder : outDir + "/" + folder) +
                             "/" + kObjectsCsv;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;  // a folder made without --objects
    std::ostringstream whole;
    whole << in.rdbuf();
    if (!in.good() && !in.eof()) {
      error = "cannot read " + path;
      return false;
    }
    const std::string table = whole.str();
    const std::size_t newline = table.find('\n');
    const std::string own = table.substr(0, newline);
    if (from.empty()) {
      firstHeader = own;
      from = path;
    } else if (own != firstHeader) {
      error = path + " has other columns than " + from;
      return false;
    }
    const std::string input = csvField(row.input);
    std::size_t start = newline == std::string::npos ? table.size() : newline + 1;
    while (start < table.size()) {
      std::size_t end = table.find('\n', start);
      if (end == std::string::npos) end = table.size();
      body += input;
      body += ',';
      body.append(table, start, end - start);
      body += '\n';
      start = end + 1;
    }
  }
  text = "input," + (from.empty() ? header.substr(0, header.find('\n')) : firstHeader) + "\n" + body;
  return true;
}

std::string batchObjectsName(const Options& options) {
  if (!options.sharded) return kBatchObjectsCsv;
  return "objects-shard-" + shardTag(options.shardIndex, options.shardCount) + ".csv";
}

bool writeBatchObjects(const std::string& outDir, const std::string& name,
                       const std::vector<SummaryRow>& rows, const std::string& header) {
  std::string text;
  std::string error;
  const std::string path = outDir + "/" + name;
  if (!batchObjectsCsv(outDir, rows, header, text, error)) {
    std::fprintf(stderr, "histseg-batch: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  if (const io::ReplaceOutcome written = io::replaceFile(path.c_str(), text); !written) {
    std::fprintf(stderr, "histseg-batch: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written.error));
    return false;
  }
  return true;
}

}  // namespace histseg::batch
