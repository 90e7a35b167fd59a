/*
 * Keeps two runs from using the same output directory at once, through flock(2) locks on files
 * inside it. openOutputDirectory makes the directory and calls acquire, whose locks last until the
 * RunLock is released, destroyed or assigned over. A run without a shard tag takes the main lock
 * exclusively; a shard shares the main lock and takes its own file exclusively, so different
 * shards run together while a whole run keeps them out.
 */
#include "batch/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace histseg::batch {

namespace {

constexpr const char* kMainLock = kRunLockName;
constexpr char kShardPrefix[] = ".histseg-batch-shard-";
constexpr char kLockSuffix[] = ".lock";

// O_CLOEXEC keeps a program started from this process from inheriting the descriptor and holding
// the lock after it is closed here. O_NOFOLLOW makes the open fail on a symbolic link. A file left
// by an earlier run is opened again: the lock counts, not the file's presence.
int openLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

// Tries the lock without waiting: 0 when taken, EWOULDBLOCK when another holds it,
// any other errno for a failure.
int tryLock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    // A signal only restarts the attempt. POSIX lets EAGAIN and EWOULDBLOCK differ, so both come
    // back as the one value acquire tests.
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

int waitLock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The pid of a process holding a flock(2) lock on the file of `fd`, from the
// kernel's table of locks (/proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234
// 0 EOF", waiters marked "->"); 0 when none can be told.
long holderPid(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  std::FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return 0;
  long found = 0;
  char line[256];
  while (found == 0 && std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    // The device is in hexadecimal: 08:01:1234 reads as major 8, minor 1, inode 1234. The skipped
    // first field is not counted, which leaves 7, and the widths of 15 leave room for the
    // terminator.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                    &major, &minor, &inode) != 7) {
      continue;
    }
    // Inode numbers repeat across file systems, so the device has to match too.
    if (std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major == ::major(st.st_dev) &&
        minor == ::minor(st.st_dev) && pid != ::getpid()) {
      found = pid;
    }
  }
  std::fclose(table);
  return found;
}

std::string busyMessage(const std::string& dir, long pid) {
  std::string text = dir + " is in use by another histseg-batch";
  if (pid != 0) text += " (pid " + std::to_string(pid) + ")";
  return text;
}

}  // namespace

RunLock::~RunLock() { release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : mainFd_(std::exchange(other.mainFd_, -1)), shardFd_(std::exchange(other.shardFd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release();
    mainFd_ = std::exchange(other.mainFd_, -1);
    shardFd_ = std::exchange(other.shardFd_, -1);
  }
  return *this;
}

// Resetting to -1 makes a second call do nothing, as when the destructor follows a failed acquire.
// The shard lock goes first, so this run still holds the main lock while it drops the other.
void RunLock::release() {
  // Closing the descriptors drops the locks.
  if (shardFd_ >= 0) ::close(std::exchange(shardFd_, -1));
  if (mainFd_ >= 0) ::close(std::exchange(mainFd_, -1));
}

// On a false return nothing stays held and error is set; busy is true only when another run holds
// a lock and wait is false. With the tag 3-of-8 the main file is locked LOCK_SH and
// .histseg-batch-shard-3-of-8.lock LOCK_EX, so a second run of that shard passes the first step
// and is stopped at the second.
bool RunLock::acquire(const std::string& dir, const std::string& shardTag, bool wait,
                      void (*waiting)(const std::string& message), bool& busy,
                      std::string& error) {
  release();
  busy = false;
  const bool sharded = !shardTag.empty();
  const std::string mainPath = dir + "/" + kMainLock;
  const std::string shardPath =
      dir + "/" + kShardPrefix + shardTag + kLockSuffix;

  struct Step {
    const std::string* path;
    int* fd;
    int operation;
  };
  // Always the main lock first, so that two runs never wait for each other in a
  // circle.
  const Step steps[] = {{&mainPath, &mainFd_, sharded ? LOCK_SH : LOCK_EX},
                        {&shardPath, &shardFd_, LOCK_EX}};
  for (const Step& step : steps) {
    if (step.fd == &shardFd_ && !sharded) break;
    *step.fd = openLockFile(*step.path);
    if (*step.fd < 0) {
      error = "cannot lock " + dir + ": " + std::strerror(errno);
      release();
      return false;
    }
    int status = tryLock(*step.fd, step.operation);
    long pid = status == EWOULDBLOCK ? holderPid(*step.fd) : 0;
    // No holder listed: the other run ended between the two looks, and the lock
    // is most likely free now.
    if (status == EWOULDBLOCK && pid == 0) status = tryLock(*step.fd, step.operation);
    if (status == EWOULDBLOCK) {
      const std::string message = busyMessage(dir, pid != 0 ? pid : holderPid(*step.fd));
      if (!wait) {
        busy = true;
        error = message;
        release();
        return false;
      }
      if (waiting != nullptr) waiting(message);
      status = waitLock(*step.fd, step.operation);
    }
    if (status != 0) {
      error = "cannot lock " + dir + ": " + std::strerror(status);
      release();
      return false;
    }
  }
  return true;
}

bool openOutputDirectory(const std::string& dir, const std::string& tag, bool wait,
                         void (*waiting)(const std::string& message), const char* tool,
                         RunLock& lock) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  // Judged by what is there rather than by ec, so a directory that another run has just made is
  // accepted, as is a link to one.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: cannot create the output directory %s: %s\n", tool, dir.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
    return false;
  }
  bool busy = false;
  std::string error;
  if (!lock.acquire(dir, tag, wait, waiting, busy, error)) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return false;
  }
  return true;
}

}  // namespace histseg::batch
