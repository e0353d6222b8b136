// The command line of the tool: which command, its options, its one file, and
// the help text of the tool and of each command. Parsing only checks what the
// command line says; whether the file exists is the command's business.
#pragma once

#include <string>

namespace tolvex_cli {

enum class Command { kNone, kInfo, kCheck, kDump, kLoad };

struct Options {
  Command command = Command::kNone;
  bool help = false;
  std::string file;
  std::string format = "hex";  // dump: hex, csv or json
  std::string layout;          // "" (raw bytes) or "dummy"
};

// Parses argv[1..]. On a usage error returns false with a one-line reason.
bool ParseArgs(int argc, const char* const* argv, Options* opts, std::string* error);

// The help of `command`, or of the tool as a whole for Command::kNone.
std::string HelpText(Command command);

}  // namespace tolvex_cli
