// PosixTerminal: standard input and output through their file descriptors,
// with the terminal mode switched per read and put back on every way out
// (see console.h).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "console.h"

namespace prueba {
namespace {

// Process-wide, because signal handlers and atexit need them. Written only
// while the handlers are blocked or not yet installed.
struct termios g_found;    // the mode the terminal was found in
struct termios g_current;  // the mode last set by the program
volatile sig_atomic_t g_changed = 0;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void PutBack() {
  if (g_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
}

void RestoreAtExit() {
  PutBack();
  g_changed = 0;
}

void OnFatal(int sig) {
  PutBack();
  // Die of the signal itself, so the parent sees how the program ended.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  const int saved_errno = errno;
  PutBack();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until continued
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  if (g_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_current);
  errno = saved_errno;
}

void InstallHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. started with nohup
    sa.sa_handler = OnFatal;
    sigaction(sig, &sa, nullptr);
  }
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  std::atexit(RestoreAtExit);
}

// Whether standard input has a byte, an end or an error to give within
// `timeout_ms`; a signal that breaks the wait does not lengthen it.
bool InputArrives(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

// Blocks the signals whose handlers read the modes while they are changed.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalGuard() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

PosixTerminal::PosixTerminal() : tty_(isatty(STDIN_FILENO) == 1) {
  if (tty_ && tcgetattr(STDIN_FILENO, &g_found) != 0) tty_ = false;
  if (tty_) InstallHandlers();
}

PosixTerminal::~PosixTerminal() {
  Flush();
  Restore();
}

void PosixTerminal::Write(std::string_view bytes) { out_.append(bytes); }

void PosixTerminal::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // output is gone; nothing useful is left to do with it
    done += static_cast<size_t>(n);
  }
  out_.clear();
}

void PosixTerminal::SetMode(InputMode mode) {
  if (!tty_ || (have_mode_ && mode_ == mode)) return;
  struct termios t = g_found;
  if (mode == InputMode::kKey) {
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  } else {
    t.c_lflag |= ICANON | ECHO | ISIG;
  }
  SignalGuard guard;
  g_current = t;
  g_changed = 1;
  // TCSANOW keeps keys typed ahead; they belong to the next read.
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  have_mode_ = true;
  mode_ = mode;
}

int PosixTerminal::Read(InputMode mode) { return Take(mode, -1); }

int PosixTerminal::ReadWithin(InputMode mode, int timeout_ms) {
  return Take(mode, timeout_ms < 0 ? 0 : timeout_ms);
}

int PosixTerminal::Take(InputMode mode, int timeout_ms) {
  if (in_next_ < in_len_) return in_[in_next_++];
  if (ended_) return kEndOfInput;
  SetMode(mode);
  if (timeout_ms >= 0 && !InputArrives(timeout_ms)) return kNoInputYet;
  // On a terminal one byte at a time, so that a mode switch applies to every
  // byte not yet taken; elsewhere in blocks.
  const size_t want = tty_ ? 1 : sizeof in_;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, in_, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;  // end of file, a hang-up or a read error: input is over
      return kEndOfInput;
    }
    in_len_ = static_cast<size_t>(n);
    in_next_ = 1;
    return in_[0];
  }
}

void PosixTerminal::Restore() {
  if (!tty_ || !have_mode_) return;
  SignalGuard guard;
  PutBack();
  g_changed = 0;
  have_mode_ = false;
}

}  // namespace prueba
