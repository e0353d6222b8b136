// The tool as a whole: the command line to a command of the table, the
// tool's help and version, and its exit statuses (io.h).
#pragma once

#include <string>

#include "io.h"

namespace tolvex_cli {

// Parses the command line and runs the command it names.
int Run(int argc, const char* const* argv, Io io);

// "tolvex 1.0.0".
std::string VersionText();

}  // namespace tolvex_cli
