#include "batch/objects_out.hpp"

#include <algorithm>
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

namespace {

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::string joinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ",") + fields[i];
  return line;
}

// A folder's objects.csv, for the batch's table.
struct FolderTable {
  std::string path;
  std::string input;  // the row's input as a CSV field
  std::vector<std::string> columns;
};

// Adds the columns of `table` that `all` lacks, each right after the column it
// follows in `table` (first when it is first), so that a table with the physical
// columns and one without give the same order whichever comes first.
void addColumns(std::vector<std::string>& all, const std::vector<std::string>& table) {
  std::size_t at = 0;
  for (const std::string& name : table) {
    const auto found = std::find(all.begin(), all.end(), name);
    if (found != all.end()) {
      at = static_cast<std::size_t>(found - all.begin()) + 1;
    } else {
      all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), name);
      ++at;
    }
  }
}

bool readTable(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  if (!in.good() && !in.eof()) {
    error = "cannot read " + path;
    return false;
  }
  text = whole.str();
  return true;
}

// The folders' tables, and the union of their columns; false with `error` set when
// a table cannot be read or names a column twice.
bool folderTables(const std::string& outDir, const std::vector<SummaryRow>& rows,
                  std::vector<FolderTable>& tables, std::vector<std::string>& columns,
                  std::string& error) {
  for (const SummaryRow& row : rows) {
    if (row.status != "ok" || !row.folder) continue;
    const std::string& folder = *row.folder;
    FolderTable t;
    t.path = (!folder.empty() && folder[0] == '/' ? folder : outDir + "/" + folder) + "/" +
             kObjectsCsv;
    std::string text;
    if (!readTable(t.path, text, error)) {
      if (!error.empty()) return false;
      continue;  // a folder made without --objects
    }
    t.columns = splitFields(text.substr(0, text.find('\n')));
    std::vector<std::string> sorted = t.columns;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      error = t.path + " names a column twice";
      return false;
    }
    addColumns(columns, t.columns);
    t.input = csvField(row.input);
    tables.push_back(std::move(t));
  }
  return true;
}

// Appends the records of `table` (its text without the header) under `columns`:
// as they are when the table has those columns, else each cell moved to its
// column's place and the columns it lacks left empty.
bool appendRecords(const FolderTable& table, const std::string& text,
                   const std::vector<std::string>& columns, std::string& body,
                   std::string& error) {
  const bool same = table.columns == columns;
  std::vector<std::size_t> place(table.columns.size());
  for (std::size_t i = 0; i < place.size(); ++i) {
    place[i] = static_cast<std::size_t>(
        std::find(columns.begin(), columns.end(), table.columns[i]) - columns.begin());
  }
  const std::size_t newline = text.find('\n');
  std::size_t start = newline == std::string::npos ? text.size() : newline + 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    body += table.input;
    body += ',';
    if (same) {
      body.append(text, start, end - start);
    } else {
      const std::vector<std::string> cells = splitFields(text.substr(start, end - start));
      if (cells.size() != place.size()) {
        error = table.path + " has a record of another number of fields than its header";
        return false;
      }
      std::vector<std::string> out(columns.size());
      for (std::size_t i = 0; i < cells.size(); ++i) out[place[i]] = cells[i];
      body += joinFields(out);
    }
    body += '\n';
    start = end + 1;
  }
  return true;
}

}  // namespace

bool batchObjectsCsv(const std::string& outDir, const std::vector<SummaryRow>& rows,
                     const std::string& header, std::string& text, std::string& error) {
  std::vector<FolderTable> tables;
  std::vector<std::string> columns;
  if (!folderTables(outDir, rows, tables, columns, error)) return false;
  std::string body;
  for (const FolderTable& table : tables) {
    std::string own;
    if (!readTable(table.path, own, error)) {
      if (error.empty()) error = "cannot read " + table.path;
      return false;
    }
    if (!appendRecords(table, own, columns, body, error)) return false;
  }
  text = "input," + (tables.empty() ? header.substr(0, header.find('\n')) : joinFields(columns)) +
         "\n" + body;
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
