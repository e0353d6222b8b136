// PosixTerminal: standard input and output through their file descriptors,
// with the terminal mode switched per read and put back on every way out,
// and the signals that ask the program to end turned into the end of its
// input (see console.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "console.h"

namespace prueba {
namespace {

// Process-wide, because signal handlers and atexit need them. The modes are
// written only while the handler that reads them is blocked or not yet
// installed.
struct termios g_found;    // the mode the terminal was found in
struct termios g_current;  // the mode last set by the program
volatile sig_atomic_t g_changed = 0;

// A signal that asks the program to end (Ctrl-C, Ctrl-\ and kill's SIGTERM, a
// hang-up, a closed output pipe) is noted, and a byte written to a pipe that
// every wait for input or output also watches, so the read in progress or
// the next one ends the input. The program then closes its file as for key
// '0' before it ends by that signal: dying in the handler would leave the
// engine's journal beside the file, or an operation half done for the next
// open to undo. The first such signal is the one the program ends by.
volatile sig_atomic_t g_end_signal = 0;
int g_wake[2] = {-1, -1};

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void PutBack() {
  if (g_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
}

void RestoreAtExit() {
  PutBack();
  g_changed = 0;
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

// Runs with every end signal blocked, so two never race for g_end_signal.
void OnEndSignal(int sig) {
  const int saved_errno = errno;
  if (g_end_signal == 0) g_end_signal = sig;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
  }
  errno = saved_errno;
}

bool Ignored(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;  // e.g. started with nohup, or in the background
}

// Taken over on a terminal and on a pipe alike: whoever sends them means the
// program wherever its input comes from. A signal ignored at the start stays
// ignored. SA_RESTART keeps the engine's system calls whole; the waits below
// never restart, they look at the flag.
void InstallEndHandlers() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_handler = OnEndSignal;
  sa.sa_flags = SA_RESTART;
  for (int sig : kEndSignals) {
    if (!Ignored(sig)) sigaction(sig, &sa, nullptr);
  }
}

void InstallStopHandler() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  std::atexit(RestoreAtExit);
}

enum class Arrival { kInput, kNothingYet, kInterrupted };

// Whether standard input has a byte, an end or an error to give within
// `timeout_ms` (< 0: no limit), or an end signal came first; a signal that
// breaks the wait does not lengthen it.
Arrival WaitForInput(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (g_end_signal != 0) return Arrival::kInterrupted;
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int n = poll(p, g_wake[0] >= 0 ? 2 : 1, wait);
    if (g_end_signal != 0) return Arrival::kInterrupted;
    if (n > 0 && p[0].revents != 0) return Arrival::kInput;
    if (n == 0) return Arrival::kNothingYet;
    if (n < 0 && errno != EINTR) return Arrival::kInput;  // the read that follows reports it
  }
}

// Blocks the signal whose handler reads the modes while they are changed.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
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
  if (tty_) InstallStopHandler();
  InstallEndHandlers();
}

PosixTerminal::~PosixTerminal() {
  Flush();
  Restore();
}

void PosixTerminal::Write(std::string_view bytes) { out_.append(bytes); }

void PosixTerminal::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    // Output nobody takes (a terminal stopped by Ctrl-S, a pipe nobody
    // reads) must not hold the program once an end signal came: it waits
    // for room beside the wake-up pipe, and then writes no more than a pipe
    // takes without blocking.
    pollfd p[2] = {{STDOUT_FILENO, POLLOUT, 0}, {g_wake[0], POLLIN, 0}};
    const int ready = poll(p, g_wake[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR && (g_end_signal == 0 || g_wake[0] >= 0)) continue;
    if (ready <= 0 || p[0].revents == 0) break;  // an end signal: the output is dropped
    const size_t chunk = std::min<size_t>(out_.size() - done, PIPE_BUF);
    const ssize_t n = write(STDOUT_FILENO, out_.data() + done, chunk);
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

int PosixTerminal::EndSignal() const { return g_end_signal; }

int PosixTerminal::Take(InputMode mode, int timeout_ms) {
  // After an end signal nothing more is taken, not even input already buffered.
  if (g_end_signal != 0) ended_ = true;
  if (in_next_ < in_len_ && !ended_) return in_[in_next_++];
  if (ended_) return kEndOfInput;
  SetMode(mode);
  switch (WaitForInput(timeout_ms)) {
    case Arrival::kInput:
      break;
    case Arrival::kNothingYet:
      return kNoInputYet;
    case Arrival::kInterrupted:
      ended_ = true;
      return kEndOfInput;
  }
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
