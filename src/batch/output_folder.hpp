// The result folders of a batch. A folder appears complete or not at all: it is
// written under a hidden temporary name in the output directory,
// ".<name>.tmp-XXXXXX", and renamed into place in one step (an older folder of the
// same name is swapped out in the same step, then removed). A run killed at any
// moment leaves at most such temporaries, which the next run removes.
//
// Every finished folder holds manifest.json: the input's path, size and
// modification time, the settings that shaped the folder, the size of every file,
// and the input's summary row. A later run takes a folder whose manifest matches
// as up to date, and only such a folder counts as one of the batch's own.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace histseg::batch {

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kManifestTool[] = "histseg-batch";

// What identifies the version of an input file that a folder was made from.
struct InputStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
};

// Stats `path` (following links). False with `error` set when it is missing or not a
// regular file.
bool stampOf(const std::string& path, InputStamp& stamp, std::string& error);

enum class FolderState {
  Missing,  // nothing of that name
  Ours,     // a folder with a manifest of this tool
  InTheWay, // anything else: left alone
};

// Looks at `path`; for a folder of ours, `manifest` receives its manifest.
FolderState inspectFolder(const std::string& path, nlohmann::json& manifest);

// The manifest of a folder about to be committed.
nlohmann::json makeManifest(const std::string& input, const InputStamp& stamp,
                            const nlohmann::json& settings, const nlohmann::json& files,
                            const nlohmann::json& row);

// Whether the folder at `path`, with its `manifest`, was made from this version of
// `input` with these `settings` and still holds every file its manifest lists at
// the recorded size.
bool isUpToDate(const std::string& path, const nlohmann::json& manifest, const std::string& input,
                const InputStamp& stamp, const nlohmann::json& settings);

// A folder being written. Removed with its content unless committed.
class TempFolder {
 public:
  // Creates dir/.<name>.tmp-XXXXXX; throws std::runtime_error with a message.
  TempFolder(const std::string& dir, const std::string& name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Where the file will be once the folder is committed: what messages name, since
  // the temporary name means nothing to the user.
  std::string finalFile(const std::string& name) const { return final_ + "/" + name; }

  // Writes a new file of the folder and records its size for the manifest; throws
  // std::runtime_error with a message naming the final file and the system's
  // reason. The file is written directly, not replaced through a temporary of its
  // own: the folder is the unit that appears whole (under its name only once
  // complete), and a failure discards the folder.
  void write(const std::string& name, const std::string& data);
  // Records a file written by other means (its size is read back).
  void recordFile(const std::string& name);
  const nlohmann::json& files() const { return files_; }

  // Renames the folder to `target`. With `replace`, an existing folder there is
  // swapped out and removed; without, an existing entry makes the commit fail.
  // Throws std::runtime_error with a message.
  void commit(const std::string& target, bool replace);

 private:
  std::string path_;
  std::string final_;
  nlohmann::json files_ = nlohmann::json::object();
  bool committed_ = false;
};

// Removes a folder of ours (renamed away first, so that it vanishes in one step).
void removeFolder(const std::string& dir, const std::string& name);

// Removes the temporaries a killed run left in `dir`: the hidden
// ".<name>.tmp-XXXXXX" folders, of every name, or only of the names in `names`
// when given (a shard leaves the other shards' alone).
void removeStaleFolders(const std::string& dir, const std::set<std::string>* names);

// The name a temporary folder stands for, or "" when `entry` is no such name.
std::string temporaryFolderName(const std::string& entry);

}  // namespace histseg::batch
