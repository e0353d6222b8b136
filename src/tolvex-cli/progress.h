// A progress line on standard error for work that takes a while: shown only
// when standard error is a terminal and the work has run for half a second,
// redrawn at most ten times a second, and wiped when the work ends, so
// redirected output and quick runs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvex_cli {

class Progress {
 public:
  explicit Progress(std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int64_t done, int64_t total);

 private:
  using Clock = std::chrono::steady_clock;
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace tolvex_cli
