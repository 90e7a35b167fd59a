#include "batch/inputs.hpp"

#include "batch/byte_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <filesystem>
#include <regex>
#include <set>
#include <system_error>

#include "batch/output_folder.hpp"
#include "batch/run_lock.hpp"
#include "imageio/text_input.hpp"

namespace histseg::batch {

namespace fs = std::filesystem;

namespace {

bool isSkipped(const fs::path& dir, const ExpandOptions& options) {
  if (options.skipDevice == 0 && options.skipInode == 0) return false;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && st.st_dev == options.skipDevice &&
         st.st_ino == options.skipInode;
}

bool isHidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// A candidate of a directory scan: any entry with an image extension that is not a
// directory itself (a link to one included). FIFOs, devices, broken links and link
// loops are candidates too, so that they fail with a message of their own instead of
// going unmentioned.
bool isCandidate(const fs::directory_entry& entry) {
  if (!hasImageExtension(entry.path().string())) return false;
  std::error_code ec;
  return !entry.is_directory(ec);  // follows links; a broken one is no directory
}

// Whether the entry is a directory to descend into: a real one, never a link (links
// to directories are not followed, so that no tree is scanned twice and no loop is
// walked).
bool isSubdirectory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Whether the entry `name` of `dir` shows the directory to be written by the batch:
// the lock of its runs, a summary.jsonl (whole or of a shard), or the manifest of
// a result folder.
bool isOutputMarker(const std::string& dir, const std::string& name) {
  if (name == kRunLockName) return true;
  if (isSummaryName(name) && name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) {
    return true;
  }
  nlohmann::json manifest;
  return name == kManifestName && inspectFolder(dir, manifest) == FolderState::Ours;
}

// Adds the candidates of `dir` (of its subdirectories too when recursive). A
// directory that cannot be listed, or whose listing breaks off, is added itself: it
// then fails with the system's reason under its own path. A directory the batch
// wrote (its output directory or one of its result folders) adds nothing: its
// images are results, not inputs; it goes to `outputs` instead.
void scanDirectory(const std::string& dir, const ExpandOptions& options,
                   std::vector<std::string>& out, std::vector<std::string>* outputs) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.push_back(dir);
    return;
  }
  std::vector<std::string> subdirectories, found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (isOutputMarker(dir, entry.path().filename().string())) {
      if (outputs != nullptr) outputs->push_back(dir);
      return;
    }
    if (isHidden(entry.path())) continue;
    if (isSubdirectory(entry)) {
      if (options.recursive && !isSkipped(entry.path(), options)) {
        subdirectories.push_back(entry.path().string());
      }
      continue;
    }
    if (isCandidate(entry)) found.push_back(entry.path().string());
  }
  out.insert(out.end(), found.begin(), found.end());
  if (ec) out.push_back(dir);
  for (const std::string& sub : subdirectories) scanDirectory(sub, options, out, outputs);
}

void expandOne(const std::string& arg, const ExpandOptions& options,
               std::vector<std::string>& out, std::vector<std::string>* outputs) {
  std::error_code ec;
  if (fs::is_directory(arg, ec)) {
    if (!isSkipped(arg, options)) scanDirectory(arg, options, out, outputs);
  } else {
    out.push_back(arg);
  }
}

}  // namespace

bool hasImageExtension(const std::string& path) {
  static const std::set<std::string> kExtensions = {".png", ".jpg", ".jpeg", ".jpe",
                                                    ".tif", ".tiff", ".webp", ".pgm",
                                                    ".ppm", ".pnm", ".pbm", ".txt",
                                                    ".svs", ".ndpi", ".mrxs", ".scn",
                                                    ".vms", ".vmu", ".bif", ".svslide"};
  return kExtensions.count(imageio::lowerExtension(path)) != 0;
}


MaskSearch findMask(const std::string& input, const std::string& suffix) {
  const fs::path image(input);
  const fs::path stem = image.parent_path() / (image.stem().string() + suffix);
  const auto named = [&](const std::string& extension) {
    fs::path p = stem;
    p += extension;
    return p.string();
  };
  MaskSearch search;
  search.path = named(image.extension().string());
  struct stat st {};
  if (::lstat(search.path.c_str(), &st) == 0) return search;
  // The same file may answer to two spellings on a file system that ignores case.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const char* lower : kMaskExtensions) {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& extension : {std::string(lower), upper}) {
      const std::string candidate = named(extension);
      if (::lstat(candidate.c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) {
        search.candidates.push_back(candidate);
      }
    }
  }
  if (search.candidates.size() == 1) {
    search.path = search.candidates.front();
    search.candidates.clear();
  } else if (search.candidates.size() > 1) {
    search.path.clear();
  }
  return search;
}

namespace {

std::string normalName(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

bool isMaskExtension(const std::string& path) {
  const std::string extension = imageio::lowerExtension(path);
  return std::any_of(std::begin(kMaskExtensions), std::end(kMaskExtensions),
                     [&](const char* e) { return extension == e; });
}

}  // namespace

std::vector<std::string> withoutMasks(const std::vector<std::string>& inputs,
                                      const std::string& maskFile, const std::string& maskSuffix) {
  if (maskFile.empty() && maskSuffix.empty()) return inputs;
  std::set<std::string> masks;
  if (!maskFile.empty()) masks.insert(normalName(maskFile));
  if (!maskSuffix.empty()) {
    // The names each image's mask may have, but for the extension.
    std::set<std::string> maskStems;
    for (const std::string& input : inputs) {
      if (imageio::isTextImage(input)) continue;
      const fs::path p(normalName(input));
      maskStems.insert((p.parent_path() / (p.stem().string() + maskSuffix)).string());
    }
    for (const std::string& input : inputs) {
      if (!isMaskExtension(input)) continue;
      const fs::path p(normalName(input));
      if (maskStems.count((p.parent_path() / p.stem()).string()) != 0) masks.insert(p.string());
    }
  }
  std::vector<std::string> kept;
  kept.reserve(inputs.size());
  for (const std::string& input : inputs) {
    if (masks.count(normalName(input)) == 0) kept.push_back(input);
  }
  return kept;
}

std::vector<std::string> expandInputs(const std::vector<std::string>& args, std::istream& in,
                                      const ExpandOptions& options,
                                      std::vector<std::string>* outputs) {
  std::vector<std::string> out;
  bool stdinRead = false;
  for (const std::string& arg : args) {
    if (arg == "-") {
      if (stdinRead) continue;
      stdinRead = true;
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) expandOne(line, options, out, outputs);
      }
      continue;
    }
    expandOne(arg, options, out, outputs);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (outputs != nullptr) {
    std::sort(outputs->begin(), outputs->end());
    outputs->erase(std::unique(outputs->begin(), outputs->end()), outputs->end());
  }
  return out;
}

Slice shardSlice(std::size_t total, std::size_t index, std::size_t count) {
  Slice s;
  if (count == 0 || index == 0 || index > count) return s;
  // total * index fits: the lists are far below 2^32 inputs.
  s.begin = (index - 1) * total / count;
  s.end = index * total / count;
  return s;
}

bool isSummaryName(const std::string& name) {
  static const std::regex kSummary(R"(summary(-shard-[0-9]+-of-[0-9]+)?\.(csv|jsonl))");
  return std::regex_match(name, kSummary);
}

std::vector<std::string> folderNames(const std::vector<std::string>& sortedInputs) {
  std::set<std::string> taken;
  std::vector<std::string> names;
  names.reserve(sortedInputs.size());
  for (const std::string& input : sortedInputs) {
    std::string base = fs::path(input).filename().string();
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::size_t dots = 0;
    while (dots < base.size() && base[dots] == '.') ++dots;
    base.replace(0, dots, std::string(dots, '_'));
    base = escapeBytes(base, 200);
    if (base.empty()) base = "_";
    std::string name = base;
    for (int k = 2; taken.count(name) != 0 || isSummaryName(name); ++k) {
      name = base + "-" + std::to_string(k);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

}  // namespace histseg::batch
