// The tool's commands. A new command is a row here and a file of its own
// that defines its maker.
#include "command.h"

namespace tolvex_cli {

// Maps each command word to its help line and to the function that makes the command. The makers
// are declared here and defined in the commands' own files, so a declared maker without a
// definition shows up only when the program is linked.
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeCheckCommand();
std::unique_ptr<Command> MakeDumpCommand();
std::unique_ptr<Command> MakeSchemaCommand();
std::unique_ptr<Command> MakeLayoutCommand();
std::unique_ptr<Command> MakeLoadCommand();
std::unique_ptr<Command> MakeConvertCommand();
std::unique_ptr<Command> MakeRecoverCommand();

const std::vector<CommandRow>& CommandTable() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. The help row has a null maker, which must be tested for before the pointer is
  // called.
  static const std::vector<CommandRow> table = {
      {"info", "info FILE...", "the header field by field, the length, the free slots",
       MakeInfoCommand},
      {"check", "check FILE...", "every structural rule; one line per fault", MakeCheckCommand},
      {"dump", "dump FILE", "the records as hex, CSV, JSON, NDJSON or SQL", MakeDumpCommand},
      {"schema", "schema FILE", "the SQL CREATE TABLE for the records", MakeSchemaCommand},
      {"layout", "layout FILE", "guess a C declaration of the records from their bytes",
       MakeLayoutCommand},
      {"load", "load FILE [INPUT]", "append records from CSV or JSON (file or standard input)",
       MakeLoadCommand},
      {"convert", "convert FILE...", "files into one SQLite database (or PostgreSQL script)",
       MakeConvertCommand},
      {"recover", "recover FILE", "when an open fails on the journal: apply it, or set aside",
       MakeRecoverCommand},
      {"help", "help [COMMAND]", "this text, or a command's", nullptr},
  };
  return table;
}

}  // namespace tolvex_cli
