// The command line of the tool: which command, its options, its files, and
// the help text of the tool and of each command. Parsing only checks what the
// command line says; whether the files exist is the command's business.
#pragma once

#include <cstdint>
#include <string>

#include "formats.h"
#include "layout.h"

namespace tolvex_cli {

enum class Command { kNone, kInfo, kCheck, kDump, kSchema, kLayout, kLoad, kHelp };

enum class CsvHeader { kGuess, kPresent, kAbsent };

struct Options {
  Command command = Command::kNone;
  bool help = false;
  bool version = false;
  std::string file;
  std::string input;   // load: the input file, "" or "-" for standard input
  std::string layout;  // "" (none given), "dummy", a declaration or a header path
  LayoutOptions layout_options;
  bool format_given = false;
  Format format = Format::kHex;  // dump; load: kCsv, kJson or kNdjson when given
  Dialect dialect = Dialect::kSqlite;
  std::string table;
  bool replace = false;    // SQL: DROP TABLE IF EXISTS first
  bool keep_case = false;  // PostgreSQL: names keep their case
  std::string output;      // -o: "" for standard output
  bool save = false;       // layout: the guess goes beside the file, for every command
  bool salvage = false;
  bool deleted = false;
  bool create = false;
  bool durable = false;  // load: SetDurable before the file is opened
  std::string program;   // load --create: the creating program's name
  bool program_given = false;
  bool program_version_given = false;  // --program NAME:HI.LOW
  int8_t program_ver_hi = 0;
  int8_t program_ver_low = 0;
  // load, CSV input:
  CsvHeader csv_header = CsvHeader::kGuess;  // whether the first row names the columns
  char delimiter = 0;                        // 0: ',' or, recognised, ';'
  bool ignore_extra = false;                 // columns the layout lacks are passed over
  bool empty_as_zero = false;                // an empty number cell is 0
  bool undelete = false;                     // load: rows marked deleted are loaded too
};

// Parses argv[1..]. On a usage error returns false with a one-line reason.
bool ParseArgs(int argc, const char* const* argv, Options* opts, std::string* error);

// The help of `command`, or of the tool as a whole for kNone and kHelp.
std::string HelpText(Command command);

// "tolvex 1.0.0" and a line on what it is.
std::string VersionText();

}  // namespace tolvex_cli
