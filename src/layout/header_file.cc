// The bounded, non-blocking read of a header file.
#include "header_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvex_cli {

bool ReadHeaderFile(const std::string& path, std::string* text, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOENT ? "no such file" : std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "is a folder, not a header file" : "is not a regular file";
    ok = false;
  } else if (static_cast<size_t>(st.st_size) > kMaxHeaderBytes) {
    *error = "is larger than 1 MiB; a record's header is far smaller";
    ok = false;
  }
  text->clear();
  // The size is read again as the bytes come: a file that grows meanwhile
  // still stops at the bound.
  char buf[8192];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(n) > kMaxHeaderBytes) {
      *error = "is larger than 1 MiB; a record's header is far smaller";
      ok = false;
    } else {
      text->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace tolvex_cli
