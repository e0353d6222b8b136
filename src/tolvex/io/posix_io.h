// Whole-block positioned transfers on a descriptor: retried on EINTR and on
// partial transfers, failed on an error or when the end of the file comes
// first, so a caller never mistakes a short read for a full one; and the
// file-size limit, held before a write or growth would meet it.
#pragma once

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tolvex {

// Owns a descriptor until it is handed to the object that keeps it, so an
// allocation that fails on the way (std::bad_alloc) closes it instead of
// leaking it, and the lock it may hold with it.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

inline bool PreadAll(int fd, int64_t offset, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got, offset += got, n -= static_cast<size_t>(got);
  }
  return true;
}

// Whether a file may reach `end` bytes under the process's file-size limit
// (RLIMIT_FSIZE). A write reaching past it, or a growth past it, would raise
// SIGXFSZ, which by default ends the program the engine lives in: it is
// refused here instead (EFBIG), so the operation fails with code 8 and the
// application's signal dispositions stay its own. The limit is asked each
// time, since the application may change it.
inline bool WithinSizeLimit(int64_t end) {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      end <= static_cast<int64_t>(lim.rlim_cur)) {
    return true;
  }
  errno = EFBIG;
  return false;
}

// The whole write, or nothing when any of it lies past the file-size limit.
inline bool PwriteAll(int fd, int64_t offset, const void* buf, size_t n) {
  if (!WithinSizeLimit(offset + static_cast<int64_t>(n))) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::pwrite(fd, p, n, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put, offset += put, n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace tolvex
