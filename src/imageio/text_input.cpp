/*
 * Recognises text images by file extension and loads their bytes into one string, growing the
 * buffer until the file ends or the size limit is reached.
 */
#include "imageio/text_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "imageio/gray_image.hpp"
#include "histseg/constants.hpp"

namespace histseg::imageio {

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // std::tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isTextImage(const std::string& path) { return lowerExtension(path) == ".txt"; }

std::string readTextInput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  const std::size_t limit = kInputBound + 1;
  // The spare byte lets end of file show without growing: 10 bytes get a buffer of 11, and the
  // second read returns 0. Without a positive size, start at 64 KiB.
  std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0
                             ? std::min(static_cast<std::size_t>(st.st_size) + 1, limit)
                             : std::size_t{1} << 16;
  std::string text(expected, '\0');
  std::size_t got = 0;
  for (;;) {
    // A full buffer must grow first, since a read of zero bytes would look like end of file.
    if (got == text.size()) {
      if (got >= limit) break;
      text.resize(std::min(limit, 2 * text.size()));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw ImageError(std::string("error reading the text image: ") + std::strerror(error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

}  // namespace histseg::imageio
