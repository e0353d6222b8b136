// The command line to a command: "tolvex COMMAND [OPTIONS] OPERANDS", with
// options before or after the command and among the operands, "--name VALUE"
// or "--name=VALUE", and "--" ending the options. An option is looked up in
// every command's set, so one of another command is named as such.
#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "command.h"

#ifndef TOLVEX_VERSION
#define TOLVEX_VERSION "0"
#endif

namespace tolvex_cli {
namespace {

constexpr std::string_view kExitCodes =
    "Exit status, one rule for every command:\n"
    "  0  done, and the file (as its next open leaves it) is sound\n"
    "  1  a data file that is damaged (also when --salvage or layout read what they\n"
    "     could, and a file cut short inside its header), faulty input, a failed\n"
    "     write, or an engine failure\n"
    "  2  nothing done: a usage error (an option, a layout that cannot be read or\n"
    "     has not the file's record size), or a file that cannot be read or is not\n"
    "     a data file of this format (no signature, and no header that describes it)\n";

constexpr std::string_view kToolHead =
    "Usage: tolvex COMMAND [OPTIONS] FILE\n"
    "Reads, checks, rescues and converts Tolvex data files.\n"
    "\n"
    "Commands:\n";

constexpr std::string_view kToolTail =
    "\n"
    "Run 'tolvex COMMAND --help' for the options of a command; 'tolvex --version'.\n"
    "info, check, dump, schema, layout and convert only read the files; load\n"
    "changes one through the engine, and only when all of its input is sound;\n"
    "recover changes the file, or its name, only as its option asks.\n";

std::string ToolHelp() {
  std::string text(kToolHead);
  for (const CommandRow& row : CommandTable()) {
    std::string line = std::string("  ") + row.usage;
    line.resize(std::max<size_t>(line.size() + 1, 22), ' ');
    text += line + row.summary + "\n";
  }
  return text + std::string(kToolTail);
}

// Every command of the table, made, with the options it declared.
struct Entry {
  const CommandRow* row;
  std::unique_ptr<Command> command;  // null for help
  OptionSet options;
};

std::vector<Entry> MakeAll() {
  std::vector<Entry> all;
  for (const CommandRow& row : CommandTable()) {
    Entry e{&row, row.make != nullptr ? row.make() : nullptr, {}};
    if (e.command != nullptr) e.command->Declare(e.options);
    all.push_back(std::move(e));
  }
  return all;
}

Entry* FindCommand(std::vector<Entry>& all, std::string_view name) {
  for (Entry& e : all) {
    if (name == e.row->name) return &e;
  }
  return nullptr;
}

// The option of any command called `name`, or null for none.
const OptionSet::Option* FindAnywhere(const std::vector<Entry>& all, const std::string& name) {
  for (const Entry& e : all) {
    if (const OptionSet::Option* o = e.options.Find(name)) return o;
  }
  return nullptr;
}

// "--salvage is an option of dump", "... of dump, schema and load".
std::string Takers(const std::vector<Entry>& all, const std::string& name) {
  std::vector<const char*> takers;
  for (const Entry& e : all) {
    if (e.options.Find(name) != nullptr) takers.push_back(e.row->name);
  }
  std::string out = name + " is an option of ";
  for (size_t i = 0; i < takers.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == takers.size() ? " and " : ", ");
    out += takers[i];
  }
  return out;
}

// What the command line asks for, or false with a usage error.
struct Parsed {
  Entry* entry = nullptr;  // null when no command is given
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
};

bool Parse(int argc, const char* const* argv, std::vector<Entry>& all, Parsed* p,
           std::string* error) {
  bool options_end = false;
  std::vector<std::pair<const OptionSet::Option*, std::string>> given;
  std::vector<std::string> names;  // as given, for the errors
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && (arg == "--help" || arg == "-h")) {
      p->help = true;
      continue;
    }
    if (!options_end && arg == "--version") {
      p->version = true;
      continue;
    }
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (p->entry == nullptr && p->operands.empty()) {
        p->entry = FindCommand(all, arg);
        if (p->entry == nullptr) {
          *error = "unknown command '" + arg + "'";
          return false;
        }
      } else {
        p->operands.push_back(arg);
      }
      continue;
    }
    std::string name = arg, value;
    const size_t eq = arg.find('=');
    const bool has_eq = eq != std::string::npos && arg.rfind("--", 0) == 0;
    if (has_eq) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionSet::Option* option = FindAnywhere(all, name);
    if (option == nullptr) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (option->takes_value && !has_eq) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!option->takes_value && has_eq) {
      *error = name + " takes no value";
      return false;
    }
    given.emplace_back(option, value);
    names.push_back(name);
  }
  if (p->entry != nullptr && p->entry->command == nullptr) {
    // "tolvex help dump" is "tolvex dump --help".
    p->help = true;
    p->entry = nullptr;
    if (!p->operands.empty()) {
      p->entry = FindCommand(all, p->operands[0]);
      if (p->entry == nullptr || p->entry->command == nullptr) {
        p->entry = nullptr;
        if (p->operands[0] != "help") {
          *error = "unknown command '" + p->operands[0] + "'";
          return false;
        }
      }
    }
    return true;
  }
  if (p->help || p->version) return true;
  if (p->entry == nullptr) {
    *error = "no command given";
    return false;
  }
  for (size_t i = 0; i < given.size(); ++i) {
    // The command's own option of that name (another command's may differ).
    const OptionSet::Option* own = p->entry->options.Find(names[i]);
    if (own == nullptr) {
      *error = Takers(all, names[i]);
      return false;
    }
    if (!own->apply(given[i].second, error)) return false;
  }
  return p->entry->command->Finish(p->operands, error);
}

}  // namespace

int Run(int argc, const char* const* argv, Io io) {
  std::vector<Entry> all = MakeAll();
  Parsed p;
  std::string error;
  if (!Parse(argc, argv, all, &p, &error)) {
    io.err << "tolvex: " << error << "\nRun 'tolvex --help' for usage.\n";
    return kExitUnreadable;
  }
  if (p.version || p.help) {
    // A text longer than the stream's buffer fails while it is written.
    errno = 0;
    if (p.version) {
      io.out << VersionText();
    } else {
      io.out << (p.entry != nullptr ? p.entry->command->Help() : ToolHelp()) << "\n" << kExitCodes;
    }
    return FinishOut(io, kExitOk, io.out ? 0 : errno);
  }
  // A file can claim more than the process may hold (a sparse file whose
  // header counts billions of slots, under a memory limit): said so, not
  // an abort.
  try {
    return p.entry->command->Run(io);
  } catch (const std::bad_alloc&) {
    io.err << "tolvex: " << (p.operands.empty() ? std::string("input") : p.operands[0])
           << ": not enough memory: what it claims does not fit in the memory this process may "
              "use\n";
    return kExitUnreadable;
  }
}

bool OneFile(const std::vector<std::string>& operands, std::string* file, std::string* error) {
  if (operands.size() > 1) {
    *error = "more than one FILE given";
    return false;
  }
  if (operands.empty()) {
    *error = "no FILE given";
    return false;
  }
  *file = operands[0];
  return true;
}

bool SomeFiles(const std::vector<std::string>& operands, std::vector<std::string>* files,
               std::string* error) {
  if (operands.empty()) {
    *error = "no FILE given";
    return false;
  }
  *files = operands;
  return true;
}

int EachFile(const std::vector<std::string>& files, Io io,
             const std::function<void(const std::string& file)>& head,
             const std::function<int(const std::string& file)>& one) {
  int status = kExitOk;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files.size() > 1) {
      if (i > 0) io.out << "\n";
      head(files[i]);
    }
    status = std::max(status, one(files[i]));
  }
  return status;
}

std::string VersionText() { return std::string("tolvex ") + TOLVEX_VERSION + "\n"; }

}  // namespace tolvex_cli
