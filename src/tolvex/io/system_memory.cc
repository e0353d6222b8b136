#include "io/system_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvex {
namespace {

// The first few KiB of a file of the kernel's into `out` (text ended with a
// zero), empty where it cannot be read. No allocation: a sort asks this
// where running out of memory must not throw.
template <size_t N>
const char* Small(const char* path, char (&out)[N]) {
  out[0] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  size_t have = 0;
  ssize_t got;
  while (have + 1 < N && (got = ::read(fd, out + have, N - 1 - have)) > 0) {
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  out[have] = '\0';
  return out;
}

// A decimal count at the start of `s`, or -1 ("max", empty, garbage).
int64_t Count(const char* s) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s || errno != 0 || v < 0) return -1;
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t SystemMemoryAvailable() {
  const int saved = errno;
  int64_t available = -1;
  char info[8192];
  const char* at = std::strstr(Small("/proc/meminfo", info), "MemAvailable:");
  if (at != nullptr) {
    const int64_t kib = Count(at + std::strlen("MemAvailable:"));
    if (kib >= 0) available = kib * 1024;
  }
  // The control group's limit (version 2, then version 1) where it is lower.
  char limit_text[64];
  int64_t limit = Count(Small("/sys/fs/cgroup/memory.max", limit_text));
  if (limit < 0) limit = Count(Small("/sys/fs/cgroup/memory/memory.limit_in_bytes", limit_text));
  if (limit >= 0) available = available < 0 ? limit : std::min(available, limit);
  errno = saved;
  return available;
}

}  // namespace tolvex
