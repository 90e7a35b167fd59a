#include "io/atomic_file.hpp"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// Durability. A replacement is atomic for readers and against the death of the
// process at any point: the old file stays whole until the rename, and the rename
// swaps the names in one step. Against a power cut it is atomic as far as the file
// system keeps the order of data and rename; ext4 (data=ordered, the default) flushes
// a file's data before a rename that replaces another file, so the name shows either
// the old or the new content there. Waiting for the disk on every replacement
// (Durability::Sync: fsync of the file before the rename, of the directory after it)
// makes the run several times slower on a real disk for a guarantee that only a
// power cut needs; so histseg does not sync by default, and the batch tool, whose
// folders are worth more, may ask for it.
namespace histseg::io {
namespace {

constexpr char kTempTag[] = ".tmp-";
constexpr int kNameAttempts = 64;
// A temporary whose process is gone is a leftover at once; one whose process seems
// alive (or lives on another machine sharing the directory) after this long.
constexpr auto kStaleAge = std::chrono::minutes(10);

// The process that made a temporary, from its name; 0 when the name has none.
pid_t ownerOf(const char* rest) {
  char* end = nullptr;
  const long pid = std::strtol(rest, &end, 10);
  if (end == rest || *end != '-' || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name no other replacement in this or another process is using: the time, the
// process and the thread mixed, and the attempt number on a collision.
std::string temporaryName(const std::string& dir, const std::string& base, int attempt) {
  const auto now = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const auto thread = static_cast<unsigned long long>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()));
  unsigned long long mix = now ^ (thread * 0x9E3779B97F4A7C15ull) ^
                           (static_cast<unsigned long long>(::getpid()) << 32) ^
                           static_cast<unsigned long long>(attempt);
  char tag[7];
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (char& ch : tag) {
    ch = kAlphabet[mix % (sizeof kAlphabet - 1)];
    mix /= sizeof kAlphabet - 1;
    mix ^= now >> 7;
  }
  tag[6] = '\0';
  return dir + "/." + base + kTempTag + std::to_string(::getpid()) + "-" + tag;
}

bool writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

ReplaceOutcome failed(ReplaceStep step, int error) {
  ReplaceOutcome outcome;
  outcome.step = step;
  outcome.error = error;
  return outcome;
}

// Something that is not a regular file cannot be swapped for one: it is written as
// it stands, as any program writing to it would.
ReplaceOutcome writeInPlace(const char* path, std::string_view data) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(ReplaceStep::Create, errno);
  bool ok = writeAll(fd, data);
  int reason = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  return ok ? ReplaceOutcome{} : failed(ReplaceStep::Write, reason);
}

}  // namespace

ReplaceOutcome replaceFile(const char* path, std::string_view data, Durability durability) {
  std::string target = path;
  mode_t mode = 0666;
  bool existed = false;
  struct stat st;
  if (::lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // A link is followed to the file it names; a link to nothing yet creates that
      // file through it.
      if (::stat(path, &st) != 0) {
        if (errno == ENOENT) return writeInPlace(path, data);
        return failed(ReplaceStep::Create, errno);
      }
      char resolved[PATH_MAX];
      if (S_ISREG(st.st_mode)) {
        if (::realpath(path, resolved) == nullptr) return failed(ReplaceStep::Create, errno);
        target = resolved;
      }
    }
    if (S_ISDIR(st.st_mode)) return failed(ReplaceStep::Create, EISDIR);
    if (!S_ISREG(st.st_mode)) return writeInPlace(path, data);
    // A file the user may not write is not replaced behind its back, although the
    // directory would allow it.
    if (::access(path, W_OK) != 0) return failed(ReplaceStep::Create, errno);
    existed = true;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return failed(ReplaceStep::Create, errno);
  }

  const std::string dir = directoryOf(target);
  const std::string base = baseOf(target);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = temporaryName(dir, base, attempt);
    // O_EXCL: never an existing file, and never through a link planted under the name.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return failed(ReplaceStep::Create, errno);
  }
  if (fd < 0) return failed(ReplaceStep::Create, EEXIST);

  bool ok = true;
  int reason = 0;
  auto fail = [&] {
    if (ok) {
      ok = false;
      reason = errno;
    }
  };
  // An existing file keeps its permissions; a new one has 0666 less the umask, as
  // the open above gave it.
  if (existed && ::fchmod(fd, mode) != 0) fail();
  if (ok && !writeAll(fd, data)) fail();
  if (ok && durability == Durability::Sync && ::fsync(fd) != 0) fail();
  if (::close(fd) != 0) fail();
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) fail();
  if (!ok) {
    ::unlink(temporary.c_str());
    return failed(ReplaceStep::Write, reason);
  }
  if (durability == Durability::Sync) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return failed(ReplaceStep::Write, errno);
    const bool synced = ::fsync(dfd) == 0;
    const int syncError = errno;
    ::close(dfd);
    if (!synced) return failed(ReplaceStep::Write, syncError);
  }
  return ReplaceOutcome{};
}

void removeStaleTemporaries(const char* dir, const std::vector<std::string>& names) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return;
  std::vector<std::string> prefixes;
  for (const std::string& name : names) prefixes.push_back("." + name + kTempTag);
  const auto limit = std::chrono::system_clock::now() - kStaleAge;
  while (const dirent* entry = ::readdir(d)) {
    // Every temporary is a hidden file; most entries are not.
    if (entry->d_name[0] != '.') continue;
    for (const std::string& prefix : prefixes) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
      struct stat st;
      if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (!S_ISREG(st.st_mode)) break;
      const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
      if (processGone(ownerOf(entry->d_name + prefix.size())) || modified < limit) {
        ::unlinkat(::dirfd(d), entry->d_name, 0);
      }
      break;
    }
  }
  ::closedir(d);
}

}  // namespace histseg::io
