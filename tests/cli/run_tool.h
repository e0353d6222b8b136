// The built tool (path in TOLVEX_BIN) run through the shell in a scratch
// folder of its own: exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../tolvex/test_util.h"

namespace tolvex_test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

class Tool : public ::testing::Test {
 public:
  // Runs the tool in the scratch directory with `input` on standard input.
  // `out` redirects or pipes standard output in the shell's words; `before`
  // runs in the same shell first.
  Outcome Run(const std::string& args, const std::string& input = "",
              const std::string& out = ">out.txt", const std::string& before = "") {
    const char* bin = std::getenv("TOLVEX_BIN");
    if (bin == nullptr) {
      ADD_FAILURE() << "TOLVEX_BIN is not set";
      return {-1, "", ""};
    }
    WriteBytes(dir_.File("in.txt"), Bytes(input.begin(), input.end()));
    const std::string cmd = "cd '" + dir_.path().string() + "' && " + before + "'" + bin + "' " +
                            args + " <in.txt 2>err.txt " + out;
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir_.File("out.txt")),
            Slurp(dir_.File("err.txt"))};
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
};

}  // namespace tolvex_test
