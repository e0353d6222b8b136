#include "layout_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tolvex_cli {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

bool ReadLayoutFile(const std::string& path, std::string* text, std::string* error) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then refused by its kind; a regular file reads as it always does.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    *error = path + (err == ENOENT ? ": no such header file"
                                   : std::string(": cannot be read: ") + std::strerror(err));
    errno = err;
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *error = path + ": cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + " is " + KindOf(st.st_mode) + ", not a header file";
    ok = false;
  }
  // Read to one byte past the bound, so a file that grows meanwhile is
  // still refused rather than cut.
  text->clear();
  char buf[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + ": cannot be read: " + std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (static_cast<int64_t>(text->size()) + got > kMostLayoutBytes) {
      *error = path + " is more than " + std::to_string(kMostLayoutBytes) +
               " bytes, too large for a header file of a record layout";
      ok = false;
    } else {
      text->append(buf, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  if (!ok) text->clear();
  errno = 0;
  return ok;
}

std::string OddFileKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  return KindOf(st.st_mode);
}

std::string SavedLayoutName(const std::string& file) { return file + "-layout.h"; }

bool SavedLayoutThere(const std::string& file) {
  struct stat st;
  return !file.empty() && ::stat(SavedLayoutName(file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tolvex_cli
