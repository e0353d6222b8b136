// The tolvex tool: reads the command line and runs the command on the
// process's standard streams; the exit status is the command's.
//
// A reader that closes the pipe ends the tool quietly, as it ends other
// filters; reaching the file size limit makes a write fail (and the command
// report it) rather than killing the process half-way through a load.
#include <csignal>
#include <iostream>

#include "tool.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  return tolvex_cli::Run(argc, argv, {std::cin, std::cout, std::cerr});
}
