// Runs the built prueba (path in PRUEBA_BIN) as a child process in a scratch
// directory of its own, with the locale chosen by the test.
#pragma once

#include <sys/resource.h>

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
// writes; false when the limit cannot be set.
bool LimitFileSize(rlim_t bytes);

}  // namespace prueba_test
