#include "batch/merge.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "batch/byte_text.hpp"
#include "batch/options.hpp"
#include "batch/objects_out.hpp"
#include "batch/output_folder.hpp"
#include "batch/run_lock.hpp"
#include "batch/summary.hpp"
#include "io/atomic_file.hpp"

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kTool[] = "histseg-batch merge";

// One summary file, not one directory: a directory holding three shard summaries gives three
// parts.
struct Part {
  std::string dir;
  std::string file;         // the summary's file name
  std::size_t shard = 0;    // K of a shard, 0 for a whole run
  std::size_t shards = 0;   // its N
};

// Every function below that can refuse the parts returns false and says why in
// `error`; runMerge says it, and writes nothing.

bool readWhole(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Adds the summaries of `dir` to `parts`.
bool partsOf(const std::string& dir, std::vector<Part>& all, std::string& error) {
  static const std::regex kShard(R"(summary-shard-([0-9]+)-of-([0-9]+)\.jsonl)");
  std::vector<Part> parts;
  std::error_code ec;
  bool whole = false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::smatch m;
    if (name == "summary.jsonl") {
      whole = true;
      parts.push_back({dir, name, 0, 0});
    } else if (std::regex_match(name, m, kShard)) {
      parts.push_back({dir, name, std::stoul(m[1]), std::stoul(m[2])});
    }
  }
  if (ec) {
    error = "cannot list " + dir + ": " + ec.message();
    return false;
  }
  if (parts.empty()) {
    error = dir + " holds no summary of histseg-batch";
    return false;
  }
  // Where shards ran, summary.jsonl is most likely an earlier merge of them: the
  // shards are the parts, so that merging again gives the same summary.
  if (whole && parts.size() > 1) {
    parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Part& p) { return p.shard == 0; }),
                parts.end());
  }
  for (Part& p : parts) all.push_back(std::move(p));
  return true;
}

// The shards must be those of one batch, each once.
bool checkShards(const std::vector<Part>& parts, std::string& error) {
  std::size_t count = 0;
  std::map<std::size_t, const Part*> seen;
  for (const Part& p : parts) {
    if (p.shard == 0) continue;
    if (count != 0 && p.shards != count) {
      error = "shards of different counts: " + std::to_string(count) + " and " +
              std::to_string(p.shards) + " (" + p.dir + "/" + p.file + ")";
      return false;
    }
    count = p.shards;
    if (p.shard > count || !seen.emplace(p.shard, &p).second) {
      error = "shard " + std::to_string(p.shard) + " of " + std::to_string(count) +
              " is given twice or is out of range (" + p.dir + "/" + p.file + ")";
      return false;
    }
  }
  for (std::size_t k = 1; k <= count; ++k) {
    if (seen.count(k) == 0) {
      error = "shard " + std::to_string(k) + " of " + std::to_string(count) +
              " is missing: no summary-shard-" + shardTag(k, count) +
              ".jsonl in the directories given";
      return false;
    }
  }
  return true;
}

// What shaped a folder: its settings and the tool's version, from its manifest.
std::optional<json> shapeOf(const std::string& folderPath) {
  json manifest;
  if (inspectFolder(folderPath, manifest) != FolderState::Ours) return std::nullopt;
  // A key absent from the manifest becomes null, so a folder without a version does not compare
  // equal to one that records it.
  return json{{"settings", manifest.value("settings", json())},
              {"version", manifest.value("version", json())}};
}

std::string folderFrom(const std::string& outDir, const std::string& dir,
                       const std::string& folder) {
  std::error_code ec;
  // The output directory may not exist yet, as this runs before it is opened; equivalent() then
  // returns false and the path is worked out below.
  if (fs::equivalent(outDir, dir, ec)) return folder;
  // Without links in the way, folder "x" of /data/a seen from /data/all becomes "../a/x". When no
  // relative path can be made, the absolute one is kept.
  const fs::path relative = fs::proximate(fs::absolute(dir) / folder, fs::absolute(outDir), ec);
  return ec ? (fs::absolute(dir) / folder).string() : relative.string();
}

struct Merged {
  std::vector<SummaryRow> rows;
  std::size_t parts = 0;
};

// The rows of the parts so far, by the input's bytes, with the directory of each,
// and the shape of the first folder met.
struct Gathered {
  std::map<std::string, std::pair<SummaryRow, std::string>> byInput;
  std::optional<json> shape;
  std::string shapeFrom;
};

// Checks an ok row's folder against the shape of the others and names it from the
// output directory.
bool takeFolder(const MergeOptions& options, const Part& part, SummaryRow& row,
                Gathered& gathered, std::string& error) {
  const std::string folder = *row.folder;
  const std::optional<json> folderShape = shapeOf(part.dir + "/" + folder);
  if (!folderShape) {
    error = part.dir + "/" + folder + " (of " + row.input +
            ") is missing or not a folder of histseg-batch";
    return false;
  }
  if (!gathered.shape) {
    gathered.shape = folderShape;
    gathered.shapeFrom = part.dir + "/" + folder;
  } else if (*gathered.shape != *folderShape) {
    error = "mixed settings: " + part.dir + "/" + folder + " was made with " +
            folderShape->dump() + ", " + gathered.shapeFrom + " with " + gathered.shape->dump();
    return false;
  }
  row.folder = folderFrom(options.outDir, part.dir, folder);
  return true;
}

bool gatherRows(const MergeOptions& options, const Part& part, Gathered& gathered,
                std::string& error) {
  std::string text;
  if (!readWhole(part.dir + "/" + part.file, text, error)) return false;
  std::istringstream lines(text);
  std::size_t lineNumber = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    std::optional<SummaryRow> row = fromJson(json::parse(line, nullptr, false));
    if (!row) {
      error = part.dir + "/" + part.file + ": line " + std::to_string(lineNumber) +
              " is not a summary row";
      return false;
    }
    if (row->status == "ok" && row->folder && !takeFolder(options, part, *row, gathered, error)) {
      return false;
    }
    const std::string input = row->input;
    const auto [it, fresh] =
        gathered.byInput.emplace(unescapeBytes(input), std::pair{std::move(*row), part.dir});
    if (!fresh) {
      error = input + " is listed twice, in " + it->second.second + " and " + part.dir;
      return false;
    }
  }
  return true;
}

bool mergeParts(const MergeOptions& options, Merged& merged, std::string& error) {
  std::vector<Part> parts;
  for (const std::string& dir : options.dirs) {
    if (!partsOf(dir, parts, error)) return false;
  }
  if (!checkShards(parts, error)) return false;
  const auto shard = [](const Part& p) { return p.shard != 0; };
  if (std::any_of(parts.begin(), parts.end(), shard) &&
      !std::all_of(parts.begin(), parts.end(), shard)) {
    error = "shard summaries and whole runs' summaries are mixed: merge one kind";
    return false;
  }
  Gathered gathered;
  for (const Part& part : parts) {
    if (!gatherRows(options, part, gathered, error)) return false;
  }
  merged.parts = parts.size();
  // Runs list their inputs sorted byte by byte: the same order for the whole.
  for (auto& [bytes, entry] : gathered.byInput) merged.rows.push_back(std::move(entry.first));
  return true;
}

}  // namespace

void addMergeOptions(CLI::App& app, MergeOptions& options) {
  app.add_option("DIR", options.dirs, "Output directories of histseg-batch runs")->required();
  app.add_option("-o,--output", options.outDir, "Where the merged summaries go")->required();
  app.add_flag("-q,--quiet", options.quiet, "No closing line");
}

int runMerge(const MergeOptions& options) {
  Merged merged;
  if (std::string error; !mergeParts(options, merged, error)) {
    std::fprintf(stderr, "%s: %s; nothing written\n", kTool, error.c_str());
    return 1;
  }
  // Not while a run writes there: its summaries would be replaced by the merge's,
  // or the merge's by its.
  RunLock lock;
  if (!openOutputDirectory(options.outDir, "", false, nullptr, kTool, lock)) return 1;
  const SummaryTexts texts = summaryTexts(merged.rows);
  io::removeStaleTemporaries(options.outDir.c_str(), {"summary.csv", "summary.jsonl"});
  for (const auto& [name, data] :
       {std::pair{"summary.csv", &texts.csv}, std::pair{"summary.jsonl", &texts.jsonl}}) {
    const std::string path = options.outDir + "/" + name;
    if (const io::ReplaceOutcome written = io::replaceFile(path.c_str(), *data); !written) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path.c_str(),
                   std::strerror(written.error));
      return 1;
    }
  }
  // The batch's objects.csv, when its folders hold objects.
  std::string objectsText, error;
  if (!batchObjectsCsv(options.outDir, merged.rows, "", objectsText, error)) {
    std::fprintf(stderr, "%s: cannot write %s/%s: %s\n", kTool, options.outDir.c_str(),
                 kBatchObjectsCsv, error.c_str());
    return 1;
  }
  if (objectsText != "input,\n" && !writeBatchObjects(options.outDir, kBatchObjectsCsv, merged.rows, "")) {
    return 1;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "%s: %zu row%s from %zu summar%s; summary in %s/summary.csv\n", kTool,
                 merged.rows.size(), merged.rows.size() == 1 ? "" : "s", merged.parts,
                 merged.parts == 1 ? "y" : "ies", options.outDir.c_str());
  }
  return 0;
}

}  // namespace histseg::batch
