// Where a command writes: standard output, or the file that -o names.
//
// A regular file at OUT (or at the end of the links OUT names) is replaced
// only when the whole output succeeded: it is written to a new file beside
// it, given the old file's mode and, where the process may, its owner and
// group, and renamed over it, so a failed dump never leaves a short file
// and a private file never becomes readable by others. What is not a regular
// file (a device, a FIFO) is written through, as a shell's redirection
// would; a folder is refused.
#pragma once

#include <fstream>
#include <string>

#include "io.h"
#include "option_set.h"

namespace tolvex_cli {

// The option that names OUT: -o or --output; "" for standard output.
struct OutputArgs {
  std::string path;
  void Declare(OptionSet& set) {
    set.Value("-o", &path);
    set.Value("--output", &path);
  }
};

class Output {
 public:
  Output(const OutputArgs& a, Io io) : io_(io), path_(a.path) {}
  Output(const std::string& path, Io io) : io_(io), path_(path) {}
  ~Output();
  // False (with the reason on io.err) when OUT cannot be made, or is `input`.
  bool Open(const std::string& input);
  std::ostream& stream() { return file_.is_open() ? file_ : io_.out; }
  // Flushes and checks every write; returns kExitOk or kExitFault.
  // `write_errno` is the errno of a write that failed before.
  int Finish(int write_errno = 0);

 private:
  bool Refuse(const std::string& why);
  Io io_;
  std::string path_;    // as given
  std::string target_;  // at the end of its links
  std::string temp_;    // "" when written through
  std::ofstream file_;
};

}  // namespace tolvex_cli
