// Runs the built prueba (path in PRUEBA_BIN) as a child process in a scratch
// directory of its own, with the locale chosen by the test: to the end of a
// whole script, or as a session that is sent keys, read and signalled.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace prueba_test {

// A fresh, empty directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string Read(const std::string& name) const;  // "" when missing
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// The environment of this process with LC_ALL set to `locale` and the other
// locale variables removed, as "NAME=value" strings.
std::vector<std::string> EnvironmentWithLocale(const std::string& locale);

// execve's arguments for the program; the strings must outlive the call.
std::vector<char*> Pointers(std::vector<std::string>& strings);

struct Outcome {
  std::string output;
  int status;  // exit status, or 128 + signal number when killed
};

// Runs the program in `dir` with `input` on a pipe as standard input and
// standard output on a pipe; returns all it wrote and how it ended. The
// program may write files of at most `file_size_limit` bytes (ulimit -f).
Outcome RunPrueba(const ScratchDir& dir, const std::string& input, const std::string& locale,
                  rlim_t file_size_limit = RLIM_INFINITY);

// In a child about to exec the program: limits the size of the files it
// writes and gives it the signal dispositions a shell would (SIGPIPE as by
// default, whatever this test process set); false when that fails.
bool PrepareChild(rlim_t file_size_limit);

// A running program: what it is sent goes to its input, what it writes is
// read as it comes. Killed at destruction unless it was waited for.
class Running {
 public:
  // Starts the program in `dir` with standard input and output on pipes.
  Running(const ScratchDir& dir, const std::string& locale, rlim_t file_size_limit = RLIM_INFINITY);
  // Adopts a child whose input is written to `input` and whose output is
  // read from `output` (the same descriptor for a terminal); closes both.
  Running(pid_t pid, int input, int output);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Writes all of `bytes` to the program's input; false when it no longer
  // takes any (it has left).
  bool Send(const std::string& bytes);
  // Everything the program wrote after the previous call, up to and
  // including the first `text`; "" (and a test failure) if it never came.
  std::string ReadUntil(const std::string& text);
  // What the program wrote after the last ReadUntil and is there to read now.
  std::string Drain();
  // What the program writes from now until it closes its output.
  std::string ReadToEnd();
  // Bytes the program wrote that are waiting to be read.
  size_t Waiting() const;
  // The end of the program's input.
  void CloseInput();
  // Nobody reads the program's output any more: its next write fails.
  void CloseOutput();
  // The exit status, or 128 + the signal that ended the program (killed,
  // and a test failure, when it does not end within a minute).
  int Wait();
  pid_t pid() const { return pid_; }

 private:
  enum class Got { kBytes, kNothingYet, kEnd };
  // Takes what the output has within `wait_ms` (< 0: no limit).
  Got Take(int wait_ms);

  pid_t pid_;
  int input_;
  int output_;
  std::string output_text_;
  size_t taken_ = 0;
};

}  // namespace prueba_test
