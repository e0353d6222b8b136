// What the benchmarks that print their own tables share: the median of
// rounds, the process's peak memory over a run, and figures as text for
// Markdown tables (times, counts grouped by thousands, sizes, ratios, the
// machine, the date).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The process's peak resident memory since construction, less what was
// resident then; -1 where the kernel does not let the peak be reset. It
// counts the heap and the pages of file mappings touched, not the page
// cache behind read() and write().
class PeakMemory {
 public:
  PeakMemory() {
    // Memory an earlier run freed goes back to the system first, or a run
    // that reuses it would show no peak at all.
    ::malloc_trim(0);
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    ok_ = static_cast<bool>(reset);
    base_ = Kb("VmRSS:");
  }
  int64_t Bytes() const { return ok_ ? std::max<int64_t>(0, Kb("VmHWM:") - base_) * 1024 : -1; }

 private:
  static int64_t Kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size());
    }
    return 0;
  }
  bool ok_ = false;
  int64_t base_ = 0;
};

inline std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

inline std::string Time(double s) {
  if (s < 1e-6) return Format("%.3g ns", s * 1e9);
  if (s < 1e-3) return Format("%.3g \xC2\xB5s", s * 1e6);
  if (s < 1) return Format("%.3g ms", s * 1e3);
  return Format("%.3g s", s);
}

inline std::string Grouped(int64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

inline std::string Memory(double bytes) {
  if (bytes < 0) return "?";
  if (bytes < 1e6) return Format("%.3g kB", bytes / 1e3);
  if (bytes < 1e9) return Format("%.3g MB", bytes / 1e6);
  return Format("%.3g GB", bytes / 1e9);
}

inline std::string Ratio(double r) {
  return r >= 100 ? Grouped(std::llround(r)) : Format("%.3g", r);
}

// The processor's name and how many cores the machine has, for the line
// above a table.
inline std::string Machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// The date (UTC) as YYYY-MM-DD.
inline std::string Today() {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  return date;
}

}  // namespace bench
