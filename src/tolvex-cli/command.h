// A command of the tool, and the table of them (command_table.cc): a row
// gives the command's name, its line in 'tolvex --help' and the function
// that makes it. Each command lives in a file of its own, declares its own
// options (and the shared groups it takes: the layout choice, the output)
// and checks its own operands; the tool (tool.cc) finds the command, parses
// the options against it and runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io.h"
#include "option_set.h"

namespace tolvex_cli {

class Command {
 public:
  virtual ~Command() = default;
  // The options the command takes, bound to its own fields.
  virtual void Declare(OptionSet& options) = 0;
  // Once every option is applied: takes the operands (FILE, INPUT, ...) and
  // checks what the options say together; false with a one-line usage error.
  virtual bool Finish(const std::vector<std::string>& operands, std::string* error) = 0;
  // The command's work; its exit status.
  virtual int Run(Io io) = 0;
  // 'tolvex COMMAND --help', without the exit statuses (the tool adds them).
  virtual std::string Help() const = 0;
};

struct CommandRow {
  const char* name;
  const char* usage;    // "load FILE [INPUT]", as 'tolvex --help' lists it
  const char* summary;  // the rest of that line
  // Null for help, which the tool answers itself.
  std::unique_ptr<Command> (*make)();
};

// The one FILE of a command that takes one: "no FILE given" or "more than
// one FILE given" when there is not exactly one.
bool OneFile(const std::vector<std::string>& operands, std::string* file, std::string* error);

// The FILEs of a command that takes one or more: "no FILE given" for none.
bool SomeFiles(const std::vector<std::string>& operands, std::vector<std::string>* files,
               std::string* error);

// A command on several FILEs: `one` for each, and with more than one,
// `head` first for each and a blank line between them. The exit status is
// the worst (2 over 1 over 0).
int EachFile(const std::vector<std::string>& files, Io io,
             const std::function<void(const std::string& file)>& head,
             const std::function<int(const std::string& file)>& one);

// Every command, in the order 'tolvex --help' lists them.
const std::vector<CommandRow>& CommandTable();

}  // namespace tolvex_cli
