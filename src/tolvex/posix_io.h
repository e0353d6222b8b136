// Whole-block positioned transfers on a descriptor: retried on EINTR and on
// partial transfers, failed on an error or when the end of the file comes
// first, so a caller never mistakes a short read for a full one.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tolvex {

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

inline bool PwriteAll(int fd, int64_t offset, const void* buf, size_t n) {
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
