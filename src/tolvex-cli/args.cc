// Command-line parsing and the help texts.
#include "args.h"

#include <string_view>

namespace tolvex_cli {
namespace {

constexpr std::string_view kToolHelp =
    "Usage: tolvex COMMAND [OPTIONS] FILE\n"
    "Looks into, checks, dumps and loads Tolvex data files.\n"
    "\n"
    "Commands:\n"
    "  info FILE    show the header field by field, the length and the free slots\n"
    "  check FILE   check every structural rule; exit 0 sound, 1 damaged, 2 unreadable\n"
    "  dump FILE    write the records in logical order (hex, or CSV/JSON by layout)\n"
    "  load FILE    append records from CSV on standard input\n"
    "\n"
    "Run 'tolvex COMMAND --help' for the options of a command.\n"
    "info, check and dump only read the file; load changes it through the engine.\n";

constexpr std::string_view kInfoHelp =
    "Usage: tolvex info FILE\n"
    "Shows the header of FILE field by field (signature, end-of-file code, format\n"
    "version, the creating program's name and version, NRegistros, NRegTotal,\n"
    "SizeReg), the file's length against the length the header promises, and the\n"
    "free slots, top of the free stack first. The file is only read.\n"
    "Exit status: 0 header shown, 1 file shorter than a header, 2 cannot be read.\n";

constexpr std::string_view kCheckHelp =
    "Usage: tolvex check FILE\n"
    "Checks the counts, the code of every live and free entry, that every slot is\n"
    "named by exactly one entry, and the file length. Each fault is one line,\n"
    "'entry K: ...' or 'file: ...'. The file is only read.\n"
    "Exit status: 0 sound, 1 damaged, 2 cannot be read.\n";

constexpr std::string_view kDumpHelp =
    "Usage: tolvex dump [--layout dummy] [--format hex|csv|json] FILE\n"
    "Writes the records of FILE in logical order to standard output.\n"
    "  --format hex    (default) one line per record: its position, then its bytes\n"
    "  --format csv    RFC 4180 CSV with a header row; needs --layout\n"
    "  --format json   an array of objects, one per line; needs --layout\n"
    "  --layout dummy  the console program's 71-byte record: nombre, apellidos,\n"
    "                  DNI, Grupo; texts converted from code page 850 to UTF-8\n"
    "A damaged file is not dumped (see 'tolvex check'). The file is only read.\n"
    "Exit status: 0 dumped, 1 damaged or of another record size, 2 cannot be read.\n";

constexpr std::string_view kLoadHelp =
    "Usage: tolvex load --layout dummy FILE < records.csv\n"
    "Appends the records of a CSV file (UTF-8, columns nombre, apellidos, DNI,\n"
    "Grupo; a first row naming those columns is skipped) to FILE, creating FILE\n"
    "with the console program's header when it does not exist. Texts are stored\n"
    "in code page 850: nombre holds at most 14 bytes, apellidos 49. DNI is a\n"
    "32-bit and Grupo a 16-bit signed number. Every faulty line is reported with\n"
    "its number, and then nothing at all is appended.\n"
    "Exit status: 0 appended, 1 faulty input, damaged file or engine error,\n"
    "2 cannot be read.\n";

bool CommandOf(std::string_view word, Command* c) {
  if (word == "info") {
    *c = Command::kInfo;
  } else if (word == "check") {
    *c = Command::kCheck;
  } else if (word == "dump") {
    *c = Command::kDump;
  } else if (word == "load") {
    *c = Command::kLoad;
  } else {
    return false;
  }
  return true;
}

// Checks that the options given suit the command.
bool Validate(const Options& o, bool format_given, std::string* error) {
  const bool takes_layout = o.command == Command::kDump || o.command == Command::kLoad;
  if (!takes_layout && !o.layout.empty()) {
    *error = "--layout is an option of dump and load";
    return false;
  }
  if (o.command != Command::kDump && format_given) {
    *error = "--format is an option of dump";
    return false;
  }
  if (!o.layout.empty() && o.layout != "dummy") {
    *error = "unknown layout '" + o.layout + "'; the one layout is 'dummy'";
    return false;
  }
  if (o.format != "hex" && o.format != "csv" && o.format != "json") {
    *error = "unknown format '" + o.format + "'; use hex, csv or json";
    return false;
  }
  if (o.format != "hex" && o.layout.empty()) {
    *error = "--format " + o.format + " needs --layout dummy";
    return false;
  }
  if (o.command == Command::kLoad && o.layout.empty()) {
    *error = "load needs --layout dummy";
    return false;
  }
  if (o.file.empty()) {
    *error = "no FILE given";
    return false;
  }
  return true;
}

}  // namespace

bool ParseArgs(int argc, const char* const* argv, Options* opts, std::string* error) {
  Options o;
  bool format_given = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "--name value" or "--name=value".
    auto value_of = [&](std::string_view name, std::string* out) {
      if (arg == name) {
        if (i + 1 >= argc) {
          *error = std::string(name) + " needs a value";
          return -1;
        }
        *out = argv[++i];
        return 1;
      }
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        *out = std::string(arg.substr(name.size() + 1));
        return 1;
      }
      return 0;
    };
    if (!options_end && (arg == "--help" || arg == "-h")) {
      o.help = true;
      continue;
    }
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      int got = value_of("--format", &o.format);
      if (got == 1) format_given = true;
      if (got == 0) got = value_of("--layout", &o.layout);
      if (got < 0) return false;
      if (got == 0) {
        *error = "unknown option '" + std::string(arg) + "'";
        return false;
      }
      continue;
    }
    if (o.command == Command::kNone) {
      if (!CommandOf(arg, &o.command)) {
        *error = "unknown command '" + std::string(arg) + "'";
        return false;
      }
    } else if (o.file.empty()) {
      o.file = std::string(arg);
    } else {
      *error = "more than one FILE given";
      return false;
    }
  }
  *opts = o;
  if (o.help) return true;
  if (o.command == Command::kNone) {
    *error = "no command given";
    return false;
  }
  return Validate(o, format_given, error);
}

std::string HelpText(Command command) {
  switch (command) {
    case Command::kInfo:
      return std::string(kInfoHelp);
    case Command::kCheck:
      return std::string(kCheckHelp);
    case Command::kDump:
      return std::string(kDumpHelp);
    case Command::kLoad:
      return std::string(kLoadHelp);
    case Command::kNone:
      break;
  }
  return std::string(kToolHelp);
}

}  // namespace tolvex_cli
