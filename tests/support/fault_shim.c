/* Fault injection for end-to-end tests, loaded into the real executable with
 * LD_PRELOAD. Without any of its variables set it changes nothing.
 *
 * Read faults
 *   HISTSEG_FAULT_READ_PATH=SUFFIX   files whose path ends with SUFFIX ...
 *   HISTSEG_FAULT_READ_AFTER=N       ... deliver their first N bytes, then every further
 *                                    read fails with EIO.
 *   Files opened with open/open64/openat/openat64 fail in read(); files opened with
 *   fopen/fopen64 fail in fread(): the bytes up to N are handed over, then the stream's
 *   error flag is set and errno is EIO, as when the device fails under stdio. (glibc's
 *   stdio does not go through the interposable read(), so both levels are covered.)
 *   A copy made with dup/dup2/dup3 takes over the bytes left at that moment (the two
 *   then count apart).
 *
 * Kills
 *   HISTSEG_FAULT_KILL_AT=K          the process sends itself SIGKILL at the K-th counted
 *                                    call (from 1), before the call does anything.
 *   HISTSEG_FAULT_KILL_CALLS=a,b,... count only the calls of these names (default: all
 *                                    of them): write pwrite pwrite64 writev fwrite
 *                                    fputs fputc putc fflush fsync fdatasync ftruncate
 *                                    ftruncate64 close fclose rename renameat renameat2
 *                                    unlink unlinkat link linkat fchmod, and open open64
 *                                    openat openat64 fopen fopen64 when they may create
 *                                    or truncate the file (O_CREAT, O_TRUNC, O_TMPFILE;
 *                                    a mode of "w" or "a"); opens for reading alone
 *                                    change nothing and are not counted.
 *   HISTSEG_FAULT_LOG=PATH           appends "K NAME WHAT" for every counted call, WHAT
 *                                    being the path of the file it concerns when known
 *                                    (or "fd N"); a first run with the log lists the
 *                                    calls a later run can be killed at.
 *
 * The counting and the tables are not thread-safe; the executable is single-threaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 1024
#define MAX_STREAMS 16
#define MAX_PATH_TEXT 4096

/* ---- the real functions ---------------------------------------------------------- */

#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, params) static ret(*real_##name) params
#define LOAD_REAL(name)                                                  \
  do {                                                                   \
    if (real_##name == NULL) {                                           \
      *(void**)(&real_##name) = dlsym(RTLD_NEXT, #name);                 \
      if (real_##name == NULL) {                                         \
        static const char msg[] = "fault_shim: no real " #name "\n";    \
        syscall(SYS_write, 2, msg, sizeof msg - 1);                      \
        abort();                                                         \
      }                                                                  \
    }                                                                    \
  } while (0)

DECLARE_REAL(int, open, (const char*, int, ...));
DECLARE_REAL(int, open64, (const char*, int, ...));
DECLARE_REAL(int, openat, (int, const char*, int, ...));
DECLARE_REAL(int, openat64, (int, const char*, int, ...));
DECLARE_REAL(FILE*, fopen, (const char*, const char*));
DECLARE_REAL(FILE*, fopen64, (const char*, const char*));
DECLARE_REAL(int, dup, (int));
DECLARE_REAL(int, dup2, (int, int));
DECLARE_REAL(int, dup3, (int, int, int));
DECLARE_REAL(ssize_t, read, (int, void*, size_t));
DECLARE_REAL(size_t, fread, (void*, size_t, size_t, FILE*));
DECLARE_REAL(ssize_t, write, (int, const void*, size_t));
DECLARE_REAL(ssize_t, pwrite, (int, const void*, size_t, off_t));
DECLARE_REAL(ssize_t, pwrite64, (int, const void*, size_t, off_t));
DECLARE_REAL(ssize_t, writev, (int, const struct iovec*, int));
DECLARE_REAL(size_t, fwrite, (const void*, size_t, size_t, FILE*));
DECLARE_REAL(int, fputs, (const char*, FILE*));
DECLARE_REAL(int, fputc, (int, FILE*));
DECLARE_REAL(int, putc, (int, FILE*));
DECLARE_REAL(int, fflush, (FILE*));
DECLARE_REAL(int, fsync, (int));
DECLARE_REAL(int, fdatasync, (int));
DECLARE_REAL(int, ftruncate, (int, off_t));
DECLARE_REAL(int, ftruncate64, (int, off_t));
DECLARE_REAL(int, close, (int));
DECLARE_REAL(int, fclose, (FILE*));
DECLARE_REAL(int, rename, (const char*, const char*));
DECLARE_REAL(int, renameat, (int, const char*, int, const char*));
DECLARE_REAL(int, renameat2, (int, const char*, int, const char*, unsigned int));
DECLARE_REAL(int, unlink, (const char*));
DECLARE_REAL(int, unlinkat, (int, const char*, int));
DECLARE_REAL(int, link, (const char*, const char*));
DECLARE_REAL(int, linkat, (int, const char*, int, const char*, int));
DECLARE_REAL(int, fchmod, (int, mode_t));

/* ---- what the shim knows about open files ---------------------------------------- */

static char* fd_paths[MAX_FDS];          /* path each descriptor was opened with */
static long long fd_budget[MAX_FDS];     /* bytes left before reads fail; -1: no fault */

struct stream_fault {
  FILE* stream;
  long long budget;
};
static struct stream_fault streams[MAX_STREAMS];

static long long counted_calls;

static const char* env(const char* name) {
  const char* v = getenv(name);
  return v != NULL && *v != '\0' ? v : NULL;
}

static int path_is_faulty(const char* path) {
  const char* suffix = env("HISTSEG_FAULT_READ_PATH");
  if (suffix == NULL || path == NULL || env("HISTSEG_FAULT_READ_AFTER") == NULL) return 0;
  const size_t n = strlen(path);
  const size_t s = strlen(suffix);
  return n >= s && strcmp(path + n - s, suffix) == 0;
}

static long long read_budget(void) {
  const char* v = env("HISTSEG_FAULT_READ_AFTER");
  return v != NULL ? strtoll(v, NULL, 10) : -1;
}

static void remember_fd(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FDS) return;
  free(fd_paths[fd]);
  fd_paths[fd] = path != NULL ? strdup(path) : NULL;
  fd_budget[fd] = path_is_faulty(path) ? read_budget() : -1;
}

static void forget_fd(int fd) {
  if (fd < 0 || fd >= MAX_FDS) return;
  free(fd_paths[fd]);
  fd_paths[fd] = NULL;
  fd_budget[fd] = -1;
}

static void init_tables(void) {
  static int done;
  if (done) return;
  done = 1;
  for (int fd = 0; fd < MAX_FDS; ++fd) fd_budget[fd] = -1;
}

static struct stream_fault* stream_entry(FILE* stream) {
  for (int i = 0; i < MAX_STREAMS; ++i) {
    if (streams[i].stream == stream && stream != NULL) return &streams[i];
  }
  return NULL;
}

/* ---- counting and killing --------------------------------------------------------- */

static int name_is_counted(const char* name) {
  const char* list = env("HISTSEG_FAULT_KILL_CALLS");
  if (list == NULL) return 1;
  const size_t n = strlen(name);
  for (const char* p = list; *p != '\0';) {
    const char* end = strchr(p, ',');
    const size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, name, n) == 0) return 1;
    if (end == NULL) break;
    p = end + 1;
  }
  return 0;
}

static void log_call(long long k, const char* name, const char* what) {
  const char* path = env("HISTSEG_FAULT_LOG");
  if (path == NULL) return;
  char line[MAX_PATH_TEXT * 2 + 64];
  const int n = snprintf(line, sizeof line, "%lld %s %s\n", k, name, what);
  if (n <= 0) return;
  const size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
  /* Raw system calls: the shim's own file must not go through its hooks. */
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          0644);
  if (fd < 0) return;
  (void)syscall(SYS_write, (int)fd, line, len);
  (void)syscall(SYS_close, (int)fd);
}

static void count(const char* name, const char* what) {
  if (!name_is_counted(name)) return;
  const long long k = ++counted_calls;
  log_call(k, name, what);
  const char* at = env("HISTSEG_FAULT_KILL_AT");
  if (at != NULL && strtoll(at, NULL, 10) == k) {
    (void)kill(getpid(), SIGKILL);
    for (;;) pause();
  }
}

static const char* fd_text(int fd, char* buf, size_t room) {
  if (fd >= 0 && fd < MAX_FDS && fd_paths[fd] != NULL) return fd_paths[fd];
  snprintf(buf, room, "fd %d", fd);
  return buf;
}

static void count_fd(const char* name, int fd) {
  char buf[32];
  count(name, fd_text(fd, buf, sizeof buf));
}

static void count_stream(const char* name, FILE* stream) {
  char buf[32];
  if (stream == NULL) {
    count(name, "all streams");
    return;
  }
  count(name, fd_text(fileno(stream), buf, sizeof buf));
}

static void count_two(const char* name, const char* from, const char* to) {
  char what[MAX_PATH_TEXT * 2 + 8];
  snprintf(what, sizeof what, "%s -> %s", from, to);
  count(name, what);
}

/* ---- opening ---------------------------------------------------------------------- */

static mode_t mode_arg(int flags, va_list args) {
  const int needsMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needsMode ? (mode_t)va_arg(args, int) : 0;
}

/* Whether an open with these flags may create the file or cut it. */
static int changes_file(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int mode_changes_file(const char* mode) {
  return mode != NULL && (mode[0] == 'w' || mode[0] == 'a');
}

/* open, open64, openat and openat64 alike: counted before the real call when they may
 * change the file, their descriptor remembered with its path after it. `params` and
 * `call` are the function's parameters and the real function's arguments. */
#define DEFINE_OPEN(name, params, call)                          \
  int name params {                                              \
    LOAD_REAL(name);                                             \
    init_tables();                                               \
    va_list args;                                                \
    va_start(args, flags);                                       \
    const mode_t mode = mode_arg(flags, args);                   \
    va_end(args);                                                \
    if (changes_file(flags)) count(#name, path);                 \
    const int fd = REAL(name) call;                              \
    remember_fd(fd, path);                                       \
    return fd;                                                   \
  }

DEFINE_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
DEFINE_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
DEFINE_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
DEFINE_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))

static FILE* opened_stream(FILE* stream, const char* path) {
  init_tables();
  if (stream == NULL) return NULL;
  remember_fd(fileno(stream), path);
  /* The descriptor under a stream is read by stdio itself: the fault is the stream's. */
  if (fileno(stream) >= 0 && fileno(stream) < MAX_FDS) fd_budget[fileno(stream)] = -1;
  if (path_is_faulty(path)) {
    for (int i = 0; i < MAX_STREAMS; ++i) {
      if (streams[i].stream == NULL) {
        streams[i].stream = stream;
        streams[i].budget = read_budget();
        break;
      }
    }
  }
  return stream;
}

FILE* fopen(const char* path, const char* mode) {
  LOAD_REAL(fopen);
  if (mode_changes_file(mode)) count("fopen", path);
  return opened_stream(REAL(fopen)(path, mode), path);
}

FILE* fopen64(const char* path, const char* mode) {
  LOAD_REAL(fopen64);
  if (mode_changes_file(mode)) count("fopen64", path);
  return opened_stream(REAL(fopen64)(path, mode), path);
}

static int copied_fd(int from, int to) {
  if (to < 0 || to >= MAX_FDS || from == to) return to;
  const long long budget = from >= 0 && from < MAX_FDS ? fd_budget[from] : -1;
  remember_fd(to, from >= 0 && from < MAX_FDS ? fd_paths[from] : NULL);
  fd_budget[to] = budget;
  return to;
}

int dup(int fd) {
  LOAD_REAL(dup);
  init_tables();
  return copied_fd(fd, REAL(dup)(fd));
}

int dup2(int fd, int to) {
  LOAD_REAL(dup2);
  init_tables();
  return copied_fd(fd, REAL(dup2)(fd, to));
}

int dup3(int fd, int to, int flags) {
  LOAD_REAL(dup3);
  init_tables();
  return copied_fd(fd, REAL(dup3)(fd, to, flags));
}

/* ---- reading ---------------------------------------------------------------------- */

ssize_t read(int fd, void* buf, size_t n) {
  LOAD_REAL(read);
  init_tables();
  if (fd < 0 || fd >= MAX_FDS || fd_budget[fd] < 0) return REAL(read)(fd, buf, n);
  if (fd_budget[fd] == 0 && n > 0) {
    errno = EIO;
    return -1;
  }
  const size_t allowed = (unsigned long long)fd_budget[fd] < n ? (size_t)fd_budget[fd] : n;
  const ssize_t got = REAL(read)(fd, buf, allowed);
  if (got > 0) fd_budget[fd] -= got;
  return got;
}

size_t fread(void* buf, size_t size, size_t n, FILE* stream) {
  LOAD_REAL(fread);
  struct stream_fault* f = stream_entry(stream);
  if (f == NULL || size == 0) return REAL(fread)(buf, size, n, stream);
  const size_t room = (size_t)(f->budget / (long long)size);
  const size_t asked = room < n ? room : n;
  const size_t got = asked > 0 ? REAL(fread)(buf, size, asked, stream) : 0;
  f->budget -= (long long)(got * size);
  if (got < n && got == asked && !feof(stream)) {
    /* The budget is spent before the request is met: the device fails. */
    stream->_flags |= _IO_ERR_SEEN;
    errno = EIO;
  }
  return got;
}

/* ---- counted calls ---------------------------------------------------------------- */

ssize_t write(int fd, const void* buf, size_t n) {
  LOAD_REAL(write);
  count_fd("write", fd);
  return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  LOAD_REAL(pwrite);
  count_fd("pwrite", fd);
  return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  LOAD_REAL(pwrite64);
  count_fd("pwrite64", fd);
  return REAL(pwrite64)(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count_) {
  LOAD_REAL(writev);
  count_fd("writev", fd);
  return REAL(writev)(fd, iov, count_);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream) {
  LOAD_REAL(fwrite);
  count_stream("fwrite", stream);
  return REAL(fwrite)(buf, size, n, stream);
}

int fputs(const char* text, FILE* stream) {
  LOAD_REAL(fputs);
  count_stream("fputs", stream);
  return REAL(fputs)(text, stream);
}

int fputc(int ch, FILE* stream) {
  LOAD_REAL(fputc);
  count_stream("fputc", stream);
  return REAL(fputc)(ch, stream);
}

int putc(int ch, FILE* stream) {
  LOAD_REAL(putc);
  count_stream("putc", stream);
  return REAL(putc)(ch, stream);
}

int fflush(FILE* stream) {
  LOAD_REAL(fflush);
  count_stream("fflush", stream);
  return REAL(fflush)(stream);
}

int fsync(int fd) {
  LOAD_REAL(fsync);
  count_fd("fsync", fd);
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  LOAD_REAL(fdatasync);
  count_fd("fdatasync", fd);
  return REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
  LOAD_REAL(ftruncate);
  count_fd("ftruncate", fd);
  return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off_t length) {
  LOAD_REAL(ftruncate64);
  count_fd("ftruncate64", fd);
  return REAL(ftruncate64)(fd, length);
}

int fchmod(int fd, mode_t mode) {
  LOAD_REAL(fchmod);
  count_fd("fchmod", fd);
  return REAL(fchmod)(fd, mode);
}

int close(int fd) {
  LOAD_REAL(close);
  init_tables();
  count_fd("close", fd);
  forget_fd(fd);
  return REAL(close)(fd);
}

int fclose(FILE* stream) {
  LOAD_REAL(fclose);
  init_tables();
  count_stream("fclose", stream);
  struct stream_fault* f = stream_entry(stream);
  if (f != NULL) f->stream = NULL;
  if (stream != NULL) forget_fd(fileno(stream));
  return REAL(fclose)(stream);
}

int rename(const char* from, const char* to) {
  LOAD_REAL(rename);
  count_two("rename", from, to);
  return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  LOAD_REAL(renameat);
  count_two("renameat", from, to);
  return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  LOAD_REAL(renameat2);
  count_two("renameat2", from, to);
  return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  LOAD_REAL(unlink);
  count("unlink", path);
  return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
  LOAD_REAL(unlinkat);
  count("unlinkat", path);
  return REAL(unlinkat)(dir, path, flags);
}

int link(const char* from, const char* to) {
  LOAD_REAL(link);
  count_two("link", from, to);
  return REAL(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  LOAD_REAL(linkat);
  count_two("linkat", from, to);
  return REAL(linkat)(fromDir, from, toDir, to, flags);
}
