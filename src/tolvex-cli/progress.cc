// The progress line, written straight to descriptor 2 so it interleaves with
// nothing buffered.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tolvex_cli {
namespace {

// Draws one line in place on a terminal and erases it when its object is destroyed. The
// constructor fixes the label, the terminal check and the start time, and updates that come too
// early or too close together are dropped. A partial write is resumed, and an error ends the
// output silently.
void WriteErr(const std::string& s) {
  for (size_t done = 0; done < s.size();) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

Progress::~Progress() {
  if (shown_) WriteErr("\r\x1b[K");
}

void Progress::Update(int64_t done, int64_t total) {
  if (!enabled_ || total <= 0) return;
  const auto now = Clock::now();
  if (now - start_ < std::chrono::milliseconds(500)) return;
  // last_ is unset until the first draw, so this limit waits for shown_.
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  char buf[128];
  std::snprintf(buf, sizeof buf, "\r%s: %lld of %lld (%d%%)\x1b[K", label_.c_str(),
                static_cast<long long>(done), static_cast<long long>(total),
                static_cast<int>(done * 100 / total));
  WriteErr(buf);
}

}  // namespace tolvex_cli
