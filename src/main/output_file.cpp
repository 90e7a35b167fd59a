#include "histseg/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace histseg {

std::FILE* openOutput(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* fp = ::fdopen(fd, "w");
  if (fp == nullptr) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
  }
  return fp;
}

int closeOutput(std::FILE* fp) {
  int reason = 0;
  if (std::fflush(fp) != 0) reason = errno;
  // Devices and pipes have no length to cut (a link to /dev/full is one of them).
  struct stat st;
  const int fd = ::fileno(fp);
  if (reason == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t written = ::lseek(fd, 0, SEEK_CUR);
    if (written < 0 || ::ftruncate(fd, written) != 0) reason = errno;
  }
  if (std::fclose(fp) != 0 && reason == 0) reason = errno;
  if (reason == 0) return 0;
  errno = reason;
  return EOF;
}

}  // namespace histseg
