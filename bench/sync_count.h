// Counts the fsync and fdatasync calls this process makes between two points,
// by `strace -c -f` attached to it for that stretch only (so the making of a
// base file and the opens before it are not counted). Counting by the kernel's
// own trace, not by wrapping the calls, sees every store alike: the engine's
// calls and those made inside Berkeley DB's and SQLite's libraries.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SyncCount {
 public:
  // Attaches strace to this process and returns once it traces it; `report`
  // is where strace writes its table. Without strace (or without the right
  // to trace) Stop() answers -1.
  explicit SyncCount(std::string report) : report_(std::move(report)) {
    const std::string self = std::to_string(::getpid());
    tracer_ = ::fork();
    if (tracer_ < 0) return;
    if (tracer_ == 0) {
      ::execlp("strace", "strace", "-qq", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o",
               report_.c_str(), "-p", self.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::prctl(PR_SET_PTRACER, tracer_);  // where a security module restricts tracing
    for (int i = 0; i < 5000 && TracerPid() == 0; ++i) {
      if (::waitpid(tracer_, nullptr, WNOHANG) == tracer_) {
        tracer_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The tracer is seen before it has set every thread to stop at system
    // calls; a pause lets it finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    attached_ = TracerPid() != 0;
  }
  SyncCount(const SyncCount&) = delete;
  SyncCount& operator=(const SyncCount&) = delete;
  ~SyncCount() { Stop(); }

  // Detaches strace; the fsync and fdatasync calls made since it attached,
  // or -1 when it could not count them.
  int64_t Stop() {
    if (tracer_ <= 0) return count_;
    ::kill(tracer_, SIGINT);
    ::waitpid(tracer_, nullptr, 0);  // interrupted, it writes its table and exits
    tracer_ = -1;
    if (attached_) count_ = Parse();
    return count_;
  }

 private:
  static int TracerPid() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10));
    }
    return 0;
  }
  // The calls column of strace's table (% time, seconds, usecs/call, calls,
  // [errors,] syscall), summed over both calls; a table without either
  // means none of it was called (strace writes no table when nothing was);
  // no report at all, -1.
  int64_t Parse() const {
    std::ifstream in(report_);
    if (!in) return -1;
    int64_t total = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      if (w.size() < 4) continue;
      if (w.back() == "fsync" || w.back() == "fdatasync") total += std::stoll(w[3]);
    }
    return total;
  }

  std::string report_;
  pid_t tracer_ = -1;
  bool attached_ = false;
  int64_t count_ = -1;
};

}  // namespace bench
