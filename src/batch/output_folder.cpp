/*
 * Decides whether an input's result folder can be kept, and builds, swaps in or clears away such
 * folders. An input is stamped with stampOf, inspectFolder reads the manifest of an existing
 * folder, and isUpToDate compares the two. To redo one, a TempFolder is created, write and
 * recordFile fill it and collect file sizes in files_, those sizes go into makeManifest, and
 * commit renames the folder into place. The temporary name built by makeTempDir has to stay in
 * step with temporaryFolderName, which removeStaleFolders uses to recognise leftovers.
 */
#include "batch/output_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "batch/byte_text.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both constants define the temporary name for makeTempDir, which builds it, and
// temporaryFolderName, which takes it apart.
constexpr char kTempMark[] = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // random letters and digits

std::string errorText(int error) { return std::strerror(error); }

// dir/.<name>.tmp-XXXXXX, created exclusively. Unlike mkdtemp's 0700, the folder
// gets the permissions any new folder would (0777 less the umask), as it becomes a
// result folder.
std::string makeTempDir(const std::string& dir, const std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // sizeof counts the closing NUL: 63 for the 62 characters, so the last valid index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/." + name + kTempMark;
    for (std::size_t i = 0; i < kTempSuffix; ++i) path += kChars[pick(random)];
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    // Only a name already taken is worth another draw; other errors would come back on each
    // attempt.
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot create a folder in " + dir + ": " + errorText(errno));
}

// Errors are dropped, since this runs in a destructor and on paths that already have an error of
// their own to report.
void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

bool stampOf(const std::string& path, InputStamp& stamp, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open: " + errorText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory is an input only when it could not be listed.
    DIR* d = ::opendir(path.c_str());
    // Saved before closedir can overwrite it; used only when opendir failed.
    const int e = errno;
    if (d != nullptr) ::closedir(d);
    error = "cannot list this directory" + (d == nullptr ? ": " + errorText(e) : std::string());
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Widened to 64 bits before multiplying: 2 s and 5 ns become 2000000005.
  stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

FolderState inspectFolder(const std::string& path, json& manifest) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder counts as InTheWay. An error other than
  // ENOENT does too: the name is then not known to be free.
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? FolderState::Missing : FolderState::InTheWay;
  }
  if (!S_ISDIR(st.st_mode)) return FolderState::InTheWay;
  std::ifstream in(path + "/" + kManifestName, std::ios::binary);
  if (!in) return FolderState::InTheWay;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, broken JSON gives a discarded value instead of a throw, and the folder is
  // left alone.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.value("tool", "") != kManifestTool) {
    return FolderState::InTheWay;
  }
  manifest = std::move(parsed);
  return FolderState::Ours;
}

json makeManifest(const std::string& input, const InputStamp& stamp, const json& settings,
                  const json& files, const json& row) {
  return {{"tool", kManifestTool},
          {"version", histseg::version()},
          {"input", escapeBytes(input)},
          {"size", stamp.size},
          {"mtime_ns", stamp.mtimeNs},
          {"settings", settings},
          {"files", files},
          {"row", row}};
}

// The keys read here must match those of makeManifest, and the input is escaped the same way on
// both sides. A key that is absent makes at() throw, which ends in the catch below as "not up to
// date".
bool isUpToDate(const std::string& path, const json& manifest, const std::string& input,
                const InputStamp& stamp, const json& settings) {
  try {
    if (manifest.at("version") != histseg::version()) return false;
    if (manifest.at("input") != escapeBytes(input)) return false;
    if (manifest.at("size") != stamp.size || manifest.at("mtime_ns") != stamp.mtimeNs) return false;
    if (manifest.at("settings") != settings) return false;
    if (!manifest.at("row").is_object()) return false;
    for (const auto& [name, size] : manifest.at("files").items()) {
      struct stat st {};
      const std::string file = path + "/" + name;
      // A listed file that has become a link or a directory fails the check, whatever its size.
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<std::uint64_t>(st.st_size) != size.get<std::uint64_t>()) {
        return false;
      }
    }
    return true;
  } catch (const json::exception&) {
    return false;  // a manifest of another shape: redo the folder
  }
}

// If makeTempDir throws, the object never existed and its destructor does not run, so there is
// nothing to remove.
TempFolder::TempFolder(const std::string& dir, const std::string& name)
    : path_(makeTempDir(dir, name)), final_(dir + "/" + name) {}

TempFolder::~TempFolder() {
  if (!committed_) removeTree(path_);
}

void TempFolder::write(const std::string& name, const std::string& data) {
  const std::string target = file(name);
  // O_EXCL makes a second write of the same name fail instead of overwriting the first.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + finalFile(name) + ": " + errorText(errno));
  const char* p = data.data();
  std::size_t left = data.size();
  int error = 0;
  while (left > 0) {
    // write may take fewer bytes than offered: if 4 of 10 go out, p moves on by 4 and the loop
    // continues with 6. Empty data skips the loop and leaves an empty file.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it; without the break the loop could
      // spin forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // close can report a write error that was delayed until now. An earlier error is kept, as it is
  // nearer the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw std::runtime_error("cannot write " + finalFile(name) + ": " + errorText(error));
  files_[name] = data.size();
}

void TempFolder::recordFile(const std::string& name) {
  struct stat st {};
  const std::string target = file(name);
  if (::stat(target.c_str(), &st) != 0) {
    throw std::runtime_error("cannot write " + finalFile(name) + ": " + errorText(errno));
  }
  files_[name] = static_cast<std::uint64_t>(st.st_size);
}

void TempFolder::commit(const std::string& target, bool replace) {
  // An exchange needs both names to exist, and a no-replace rename needs the target to be absent.
  // The kernel checks this within the rename itself.
  unsigned flags = replace ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), flags) == 0) {
    committed_ = true;
    if (replace) removeTree(path_);  // the old folder now has the temporary name
    return;
  }
  int error = errno;
  if (replace && error == ENOENT) {
    // The old folder went away meanwhile: a plain move.
    return commit(target, false);
  }
  if (error == EINVAL || error == ENOSYS) {
    // A file system without exchange or no-replace renames: move the old folder away
    // first. Between the two renames the folder is missing, never half-written.
    if (replace) {
      const std::string parent = fs::path(target).parent_path().string();
      // The new folder is empty, and a directory may be renamed onto an empty directory, so it
      // reserves a free name for the old one. That name carries the temporary mark, so
      // removeStaleFolders can find it if the run is killed here.
      const std::string old = makeTempDir(parent.empty() ? "." : parent,
                                          fs::path(target).filename().string());
      // ENOENT is accepted: the old folder is already gone and the name is free.
      if (::rename(target.c_str(), old.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        removeTree(old);
        throw std::runtime_error("cannot replace " + target + ": " + errorText(error));
      }
      if (::rename(path_.c_str(), target.c_str()) != 0) {
        error = errno;
        ::rename(old.c_str(), target.c_str());
        removeTree(old);
        throw std::runtime_error("cannot replace " + target + ": " + errorText(error));
      }
      committed_ = true;
      removeTree(old);
      return;
    }
    struct stat st {};
    // A plain rename would silently take the place of an empty folder, so an existing entry is
    // looked for first.
    if (::lstat(target.c_str(), &st) == 0) error = EEXIST;
    else if (::rename(path_.c_str(), target.c_str()) == 0) {
      committed_ = true;
      return;
    } else {
      error = errno;
    }
  }
  // ENOTEMPTY comes from a plain rename onto a folder that has content.
  if (error == EEXIST || error == ENOTEMPTY) {
    throw std::runtime_error(target + " appeared while the folder was being written: left as it is");
  }
  throw std::runtime_error("cannot move the folder to " + target + ": " + errorText(error));
}

// When no temporary can be made or the rename fails, the folder is deleted in place, which is no
// longer a single step.
void removeFolder(const std::string& dir, const std::string& name) {
  const std::string target = dir + "/" + name;
  std::string away;
  try {
    away = makeTempDir(dir, name);
  } catch (const std::runtime_error&) {
    removeTree(target);
    return;
  }
  if (::rename(target.c_str(), away.c_str()) != 0) {
    removeTree(target);
  }
  removeTree(away);
}

// Works from the end, so a name may itself contain dots or the mark. For ".a.png.tmp-Ab12Cd", 17
// characters, mark is 17 - 6 - 5 = 6, and the 5 characters from index 1 give "a.png". The least
// length, 13, leaves room for the dot and a name of one character.
std::string temporaryFolderName(const std::string& entry) {
  if (entry.size() < 2 + std::strlen(kTempMark) + kTempSuffix || entry[0] != '.') return "";
  const std::size_t mark = entry.size() - kTempSuffix - std::strlen(kTempMark);
  if (entry.compare(mark, std::strlen(kTempMark), kTempMark) != 0) return "";
  for (std::size_t i = entry.size() - kTempSuffix; i < entry.size(); ++i) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return "";
  }
  return entry.substr(1, mark - 1);
}

void removeStaleFolders(const std::string& dir, const std::set<std::string>* names) {
  std::error_code ec;
  // Paths are collected first and removed after the loop, so the directory does not change under
  // its iterator.
  std::vector<std::string> stale;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string name = temporaryFolderName(entry);
    if (name.empty() || (names != nullptr && names->count(name) == 0)) continue;
    std::error_code typeEc;
    // is_directory follows links, so links are ruled out separately.
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) stale.push_back(it->path().string());
  }
  for (const std::string& path : stale) removeTree(path);
}

}  // namespace histseg::batch
