// The tolvex tool: reads the command line and runs the command on the
// process's standard streams; the exit status is the command's.
#include <iostream>

#include "commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return tolvex_cli::Run(argc, argv, {std::cin, std::cout, std::cerr});
}
