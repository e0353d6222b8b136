#include "io/system_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvex {
namespace {

// The first few KiB of a file of the kernel's, or "" where it cannot be read.
std::string Small(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buf[4096];
  std::string out;
  ssize_t got;
  while (out.size() < 16384 && (got = ::read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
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
  const std::string info = Small("/proc/meminfo");
  const size_t at = info.find("MemAvailable:");
  if (at != std::string::npos) {
    const int64_t kib = Count(info.c_str() + at + std::strlen("MemAvailable:"));
    if (kib >= 0) available = kib * 1024;
  }
  // The control group's limit (version 2, then version 1), less what it
  // holds already.
  int64_t limit = Count(Small("/sys/fs/cgroup/memory.max").c_str());
  int64_t used = Count(Small("/sys/fs/cgroup/memory.current").c_str());
  if (limit < 0) {
    limit = Count(Small("/sys/fs/cgroup/memory/memory.limit_in_bytes").c_str());
    used = Count(Small("/sys/fs/cgroup/memory/memory.usage_in_bytes").c_str());
  }
  if (limit >= 0) {
    const int64_t room = std::max<int64_t>(0, limit - std::max<int64_t>(used, 0));
    available = available < 0 ? room : std::min(available, room);
  }
  errno = saved;
  return available;
}

}  // namespace tolvex
