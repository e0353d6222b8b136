// Child-process plumbing of the program tests: scratch directories, the
// locale environment, a run with piped standard input and output, and a
// running program's input and output.
#include "run_program.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Starts the program under test with its standard input and output on pipes, feeds it, collects
// what it writes and learns how it ended. Bytes from the program come in through Take, which
// appends them to output_text_; ReadUntil, Drain and ReadToEnd then hand out the part behind
// taken_ and move that mark, so no byte is returned twice. RunPrueba needs its order of send,
// close the input, read to the end, wait. Wait sets pid_ to -1, which tells the destructor that no
// child is left to kill.
extern char** environ;

namespace prueba_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "prueba_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and path_ can be set only
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::vector<std::string> EnvironmentWithLocale(const std::string& locale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // LC_ also covers an inherited LC_ALL, so the one added below is the only one. LANGUAGE goes
    // too because gettext prefers it to LC_ALL for messages.
    if (var.starts_with("LC_") || var.starts_with("LANG=") || var.starts_with("LANGUAGE=")) {
      continue;
    }
    env.push_back(var);
  }
  env.push_back("LC_ALL=" + locale);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool PrepareChild(rlim_t file_size_limit) {
  // An ignored signal stays ignored across execve, so the SIG_IGN set in StartOnPipes would
  // otherwise reach the program.
  if (signal(SIGPIPE, SIG_DFL) == SIG_ERR) return false;
  if (file_size_limit == RLIM_INFINITY) return true;
  const rlimit limit{file_size_limit, file_size_limit};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

namespace {

// Guards against a hung program; no result depends on how long anything takes.
constexpr int kPatienceMs = 20000;

pid_t StartOnPipes(const ScratchDir& dir, const std::string& locale, rlim_t file_size_limit,
                   int& input, int& output) {
  // The program may leave before reading all input, or the test may stop
  // reading its output: neither must end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  // Strings and pointer arrays are built before the fork, so the child has only to use its copies.
  std::vector<std::string> args = {PRUEBA_BIN};
  std::vector<std::string> env = EnvironmentWithLocale(locale);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // The child must drop its copy of in[1]; while it held that write end, it would never see the
    // end of its own input.
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    // The directory changes before execve, so a relative PRUEBA_BIN would be looked up from the
    // scratch directory. _exit leaves without flushing the stdio buffers copied from the test
    // process.
    if (chdir(dir.path().c_str()) != 0 || !PrepareChild(file_size_limit)) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With out[1] still open here, reading the output would never reach its end.
  close(in[0]);
  close(out[1]);
  input = in[1];
  output = out[0];
  return pid;
}

}  // namespace

Running::Running(const ScratchDir& dir, const std::string& locale, rlim_t file_size_limit)
    : pid_(-1), input_(-1), output_(-1) {
  pid_ = StartOnPipes(dir, locale, file_size_limit, input_, output_);
}

Running::Running(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

Running::~Running() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  CloseOutput();
}

bool Running::Send(const std::string& bytes) {
  // write may accept only part of the bytes, so the loop goes on from `done`; an interrupted call
  // is repeated.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Running::Got Running::Take(int wait_ms) {
  if (output_ < 0) return Got::kEnd;
  pollfd p{output_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return Got::kNothingYet;
  char buf[65536];
  const ssize_t n = read(output_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Got::kNothingYet;
  if (n <= 0) return Got::kEnd;  // the end, or a terminal whose program has gone
  output_text_.append(buf, static_cast<size_t>(n));
  return Got::kBytes;
}

std::string Running::ReadUntil(const std::string& text) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    // The search covers everything not yet handed out, so a text split over two reads is found.
    // With "ab> cd" and the text "> ", `at` is 2, the result is "ab> " and taken_ becomes 4,
    // leaving "cd".
    const size_t at = output_text_.find(text, taken_);
    if (at != std::string::npos) {
      std::string part = output_text_.substr(taken_, at + text.size() - taken_);
      taken_ = at + text.size();
      return part;
    }
    if (Clock::now() >= give_up || Take(100) == Got::kEnd) break;
  }
  // taken_ stays where it was, so a later call can still return this output.
  ADD_FAILURE() << "never saw \"" << text << "\"; output so far:\n" << output_text_.substr(taken_);
  return "";
}

std::string Running::Drain() {
  while (Take(0) == Got::kBytes) {
  }
  std::string rest = output_text_.substr(taken_);
  taken_ = output_text_.size();
  return rest;
}

std::string Running::ReadToEnd() {
  while (Take(-1) != Got::kEnd) {
  }
  std::string rest = output_text_.substr(taken_);
  taken_ = output_text_.size();
  return rest;
}

size_t Running::Waiting() const {
  int n = 0;
  return output_ >= 0 && ioctl(output_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

void Running::CloseInput() {
  // On a terminal both descriptors are the same, and closing it here would cut off the output too;
  // CloseOutput closes it.
  if (input_ >= 0 && input_ != output_) close(input_);
  input_ = -1;
}

void Running::CloseOutput() {
  if (output_ >= 0) close(output_);
  if (input_ == output_) input_ = -1;
  output_ = -1;
}

int Running::Wait() {
  int raw = 0;
  // A program that never ends fails the test instead of holding it.
  for (int waited = 0; waitpid(pid_, &raw, WNOHANG) == 0; waited += 10) {
    // `waited` adds up the 10 ms sleeps: 3 * 20000 ms is one minute.
    if (waited >= 3 * kPatienceMs) {
      ADD_FAILURE() << "the program did not end";
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child has been reaped and its number may be reused, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

Outcome RunPrueba(const ScratchDir& dir, const std::string& input, const std::string& locale,
                  rlim_t file_size_limit) {
  Running program(dir, locale, file_size_limit);
  // Input is written whole first; the scripts are far below a pipe's capacity,
  // so the program never waits on its output while this waits on its input.
  program.Send(input);
  program.CloseInput();
  // Reading comes before waiting: a program with more output than the pipe holds would block in
  // its write and never end.
  Outcome run{program.ReadToEnd(), -1};
  run.status = program.Wait();
  return run;
}

}  // namespace prueba_test
