// Command-line parsing and the help texts.
#include "args.h"

#include <charconv>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#ifndef TOLVEX_VERSION
// A build that defines TOLVEX_VERSION itself has to give a quoted string, because VersionText
// joins it to a std::string. Without one, the tool prints "tolvex 0".
#define TOLVEX_VERSION "0"
#endif

namespace tolvex_cli {
namespace {

// HelpText puts this block last in every text it returns. Adjacent literals are joined with
// nothing between them, here and in the texts below, so each line has to carry its own \n.
constexpr std::string_view kExitCodes =
    "Exit status, one rule for every command:\n"
    "  0  done, and the file (as its next open leaves it) is sound\n"
    "  1  a data file that is damaged (also when --salvage or layout read what they\n"
    "     could, and a file cut short inside its header), faulty input, a failed\n"
    "     write, or an engine failure\n"
    "  2  nothing done: a usage error (an option, a layout that cannot be read or\n"
    "     has not the file's record size), or a file that cannot be read or is not\n"
    "     a data file of this format (no signature, and no header that describes it)\n";

// HelpText adds this to the help of dump, schema and load, the commands whose table rows accept
// --layout. Apply also takes --int 16 and --align 1, which the text leaves out of its list.
constexpr std::string_view kLayoutHelp =
    "Layouts (--layout L):\n"
    "  dummy               the console program's 71-byte record (nombre, apellidos,\n"
    "                      DNI, Grupo)\n"
    "  'struct R { ... };' a C declaration of the record, as the DOS compilers laid\n"
    "                      it out: byte-packed, short/int 16-bit, long 32-bit,\n"
    "                      float/double IEEE; char x[N] is text (code page 850, up\n"
    "                      to its NUL), unsigned char x[N] raw bytes (hex), other\n"
    "                      arrays become columns x_0, x_1, ...\n"
    "  FILE.h              the old program's header file (#define sizes, typedefs,\n"
    "                      several structs: --struct NAME picks one)\n"
    "  --int 32            int and unsigned are 32-bit (default 16)\n"
    "  --align 2|4         members aligned as a compiler with that packing did\n"
    "Without --layout the layout saved by 'tolvex layout --save' beside the file\n"
    "(FILE-layout.h) is used; without one, a file made by the console program is\n"
    "read as dummy, any other as one column of raw bytes.\n";

// Shown when no single command is asked for: HelpText returns it for both kNone and kHelp.
constexpr std::string_view kToolHelp =
    "Usage: tolvex COMMAND [OPTIONS] FILE\n"
    "Reads, checks, rescues and converts Tolvex data files.\n"
    "\n"
    "Commands:\n"
    "  info FILE           the header field by field, the length, the free slots\n"
    "  check FILE          every structural rule; one line per fault\n"
    "  dump FILE           the records as hex, CSV, JSON, NDJSON or SQL\n"
    "  schema FILE         the SQL CREATE TABLE for the records\n"
    "  layout FILE         guess a C declaration of the records from their bytes\n"
    "  load FILE [INPUT]   append records from CSV or JSON (file or standard input)\n"
    "  help [COMMAND]      this text, or a command's\n"
    "\n"
    "Run 'tolvex COMMAND --help' for the options of a command; 'tolvex --version'.\n"
    "info, check, dump, schema and layout only read the file; load changes it\n"
    "through the engine, and only when all of its input is sound.\n";

constexpr std::string_view kInfoHelp =
    "Usage: tolvex info FILE\n"
    "Shows the header of FILE field by field (signature, end-of-file code, format\n"
    "version, the creating program's name and version, the program's own 200\n"
    "bytes (Other: as text when they are text, else in hex), NRegistros,\n"
    "NRegTotal, SizeReg), the file's length against the length the header\n"
    "promises, the free slots, top of the free stack first, and the check's\n"
    "verdict. A file that is not a data file of this format is said to be so in\n"
    "one line. The file is only read.\n";

constexpr std::string_view kCheckHelp =
    "Usage: tolvex check FILE\n"
    "Checks the counts, the code of every live and free entry, that every slot is\n"
    "named by exactly one entry, and the file length. Each fault is one line,\n"
    "'entry K: ...' or 'file: ...'; then a last line says sound or damaged.\n"
    "The file is only read. Exit 0 sound, 1 damaged, 2 unreadable or not a data\n"
    "file of this format. When a journal beside FILE holds an operation the next\n"
    "open will undo or finish, FILE is checked as that open will leave it (the\n"
    "journal applied to a read-only view) and is not called sound: exit 1.\n";

// Written by hand beside KnownOptions and Apply, and nothing checks one against the other. A
// change to an option's name, values or commands has to be made in the table, in Apply and in the
// text.
constexpr std::string_view kDumpHelp =
    "Usage: tolvex dump [--layout L] [--format F] [-o OUT] [--salvage] [--deleted] FILE\n"
    "Writes the records of FILE in logical order.\n"
    "  --format hex        a line per record: its position, its bytes (the\n"
    "                      default without a layout given or saved; with one, csv)\n"
    "  --format csv        a header row, then a row per record; empty texts as \"\"\n"
    "  --format json       one document: the file's header, the layout, the\n"
    "                      records (load --create rebuilds the file from it)\n"
    "  --format ndjson     one JSON object per record and line\n"
    "  --format sql        CREATE TABLE and every record in one transaction\n"
    "  --dialect sqlite|postgresql   SQL for sqlite3 (default) or psql (COPY)\n"
    "  --table NAME        the table's name (default: FILE's base name)\n"
    "  --replace           DROP TABLE IF EXISTS first, so a second run replaces\n"
    "                      the table instead of adding to it\n"
    "  --keep-case         PostgreSQL: names keep their case, quoted (by default\n"
    "                      they are folded to lower case, as PostgreSQL folds\n"
    "                      what its users type); a name that is a reserved word\n"
    "                      or is taken gets '_' or '_2', listed on standard error\n"
    "  -o OUT              write to OUT (replaced only when the dump succeeds; a\n"
    "                      device or a FIFO is written through; a link's target\n"
    "                      is replaced, keeping its mode and owner)\n"
    "  --deleted           also the records of free slots, marked deleted\n"
    "  --salvage           from a damaged or truncated file, every record that can\n"
    "                      still be read, each once: live entries naming a whole\n"
    "                      slot, then slots no entry names, marked unnamed; what is\n"
    "                      skipped goes to standard error, and the exit status is 1\n"
    "With --deleted or --salvage every record carries _state (live, deleted,\n"
    "unnamed) and _slot. Without --salvage a damaged file is refused.\n";

// The promise that FILE may be left out is kept by file_optional in ParseArgs, so the two have to
// change together.
constexpr std::string_view kSchemaHelp =
    "Usage: tolvex schema [--layout L] [--dialect sqlite|postgresql] [--table NAME] FILE\n"
    "Prints the CREATE TABLE that 'dump --format sql' writes: text with its width,\n"
    "smallint/integer/bigint, real/double precision, blob or bytea for bytes.\n"
    "--replace and --keep-case as for dump.\n"
    "FILE may be left out when --layout and --table are given. -o OUT writes to OUT.\n";

constexpr std::string_view kLayoutCommandHelp =
    "Usage: tolvex layout [--save] [-o OUT] FILE\n"
    "Guesses a C declaration of FILE's records from their bytes (texts, also ones\n"
    "that fill their field or hold line breaks; 1-, 2- and 4-byte integers;\n"
    "floats and doubles; raw bytes; runs of zeros) and prints it, with an example\n"
    "value of each member. Edit the names and pass it back with --layout, or:\n"
    "  --save              write it to FILE-layout.h (never over one that is\n"
    "                      there); every command given no --layout then reads\n"
    "                      FILE with it, and dump gives CSV\n"
    "  -o OUT              write it to OUT\n";

// The NAME[:V] form described here is taken apart in the --program branch of Apply, and the
// delimiter words in ParseDelimiter.
constexpr std::string_view kLoadHelp =
    "Usage: tolvex load [--layout L] [--format csv|json|ndjson] [--create]\n"
    "                   [--program NAME] [--durable] [--undelete] [CSV OPTIONS]\n"
    "                   FILE [INPUT|-]\n"
    "Appends the records of INPUT (standard input when left out or '-') to FILE.\n"
    "  CSV: UTF-8; a header row is matched by name, without case or surrounding\n"
    "       blanks, in any order; without one, the columns are in the layout's\n"
    "       order. A first row that names a column, or holds texts where the\n"
    "       layout has numbers, is taken as a header row; a column it lacks, or\n"
    "       a name the layout has no column for, is an error. Numbers may have\n"
    "       blanks around them, and 1.0 is a whole number; an empty cell is ''\n"
    "       for a text\n"
    "  --header, --no-header   the first row is (is not) a header row\n"
    "  --delimiter C       fields separated by C (default ',', or ';' when the\n"
    "                      header row has ';' and no ','; 'tab' for a tab)\n"
    "  --ignore-extra      columns the layout lacks are passed over, not refused\n"
    "  --empty-as-zero     an empty cell where a number goes is 0, not an error\n"
    "  JSON: a dump document (its layout and header are used), an array of\n"
    "       objects, or one object per line; keys are member names; a fault\n"
    "       names the record (counted from 1) and its line\n"
    "  _state, from dump --deleted or --salvage: live and unnamed records (live\n"
    "       data whose entry was lost) are loaded, deleted ones skipped and\n"
    "       counted on standard error; _slot is passed over\n"
    "  --undelete          deleted records are loaded too, as live ones\n"
    "  --create            FILE is made; its program header comes from a JSON\n"
    "                      dump, --program NAME, or the layout (dummy)\n"
    "  --program NAME[:V]  the creating program's name (at most 15 bytes) and\n"
    "                      version, as NAME:3.1\n"
    "  --durable           the load is on the disk when it returns and survives\n"
    "                      a power cut whole or not at all (a few syncs in all)\n"
    "Texts are stored in code page 850 and may fill their field; numbers are\n"
    "checked against their type's range. All input is read and checked first:\n"
    "with any faulty record nothing is appended, and every fault is listed with\n"
    "its line. Without --create FILE must exist, be sound and have the layout's\n"
    "record size. The records go in as one operation: all of them, or on any\n"
    "failure (a full disk, the file size limit, a kill) none, FILE as it was.\n";

// One row of the option table. ParseArgs uses takes_value while it still splits the words, and
// commands only after the command is known.
struct OptionInfo {
  // Spelled with its dashes, as typed; for "--name=value" it is compared with the part before the
  // '='.
  const char* name;
  // When true and no '=' is present, the following word is consumed as the value; when false, a
  // value given with '=' is an error.
  bool takes_value;
  // The commands that accept the option. A set iterates in the order of the Command enumerators,
  // which is the order Takers names them in.
  std::set<Command> commands;
};

// The table that decides what is an option at all. A new option needs a row here and a branch in
// Apply: without the row it is refused as unknown, without the branch it is accepted and has no
// effect. Synonyms such as -o and --output have a row each.
const std::vector<OptionInfo>& KnownOptions() {
  using C = Command;
  // Built on the first call and not changed after, so the pointers FindOption hands out stay valid
  // until static objects are destroyed at exit.
  static const std::vector<OptionInfo> known = {
      {"--layout", true, {C::kDump, C::kSchema, C::kLoad}},
      {"--struct", true, {C::kDump, C::kSchema, C::kLoad}},
      {"--int", true, {C::kDump, C::kSchema, C::kLoad}},
      {"--align", true, {C::kDump, C::kSchema, C::kLoad}},
      {"--format", true, {C::kDump, C::kLoad}},
      {"--dialect", true, {C::kDump, C::kSchema}},
      {"--table", true, {C::kDump, C::kSchema}},
      {"--replace", false, {C::kDump, C::kSchema}},
      {"--keep-case", false, {C::kDump, C::kSchema}},
      {"-o", true, {C::kDump, C::kSchema, C::kLayout}},
      {"--output", true, {C::kDump, C::kSchema, C::kLayout}},
      {"--save", false, {C::kLayout}},
      {"--salvage", false, {C::kDump}},
      {"--deleted", false, {C::kDump}},
      {"--create", false, {C::kLoad}},
      {"--program", true, {C::kLoad}},
      {"--durable", false, {C::kLoad}},
      {"--header", false, {C::kLoad}},
      {"--no-header", false, {C::kLoad}},
      {"--delimiter", true, {C::kLoad}},
      {"--ignore-extra", false, {C::kLoad}},
      {"--empty-as-zero", false, {C::kLoad}},
      {"--undelete", false, {C::kLoad}},
  };
  return known;
}

// The option called `name`, or null for none.
const OptionInfo* FindOption(const std::string& name) {
  // Names have to match in full: "--form" is not taken as short for "--format".
  for (const OptionInfo& o : KnownOptions()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// The single source of the command words: CommandOf compares against them and Takers prints them,
// so what a usage error names is what the parser accepts.
const char* CommandName(Command c) {
  switch (c) {
    case Command::kInfo:
      return "info";
    case Command::kCheck:
      return "check";
    case Command::kDump:
      return "dump";
    case Command::kSchema:
      return "schema";
    case Command::kLayout:
      return "layout";
    case Command::kLoad:
      return "load";
    case Command::kHelp:
      return "help";
    // kNone has no word and gets an empty string. With no default label, a compiler that warns
    // about unhandled enumerators can point here when a command is added.
    case Command::kNone:
      break;
  }
  return "";
}

// Turns a typed word into its command. On failure *c is left as it was.
bool CommandOf(std::string_view word, Command* c) {
  // kNone is left out on purpose of the match: its name is "", so an empty argument would
  // otherwise count as a command. A new command has to be added here to be recognised.
  for (Command k : {Command::kInfo, Command::kCheck, Command::kDump, Command::kSchema,
                    Command::kLayout, Command::kLoad, Command::kHelp}) {
    if (word == CommandName(k)) {
      *c = k;
      return true;
    }
  }
  return false;
}

// Who may take an option, as a usage error says it.
std::string Takers(const std::set<Command>& commands) {
  std::string out;
  size_t i = 0;
  for (Command c : commands) {
    // The separator goes before each name but the first. With three commands, i = 0 adds nothing,
    // i = 1 adds ", " and i = 2 adds " and " because 2 + 1 equals the size, giving the form "A, B
    // and C".
    out += i == 0 ? "" : (i + 1 == commands.size() ? " and " : ", ");
    out += CommandName(c);
    ++i;
  }
  return out;
}

// One byte that can separate CSV fields; "tab" and "\t" for a tab.
bool ParseDelimiter(const std::string& value, char* out, std::string* error) {
  // The second spelling is the two characters backslash and t, which is what arrives when the
  // shell does not turn them into a tab.
  const std::string v = value == "tab" || value == "\\t" ? "\t" : value;
  // The size is counted in bytes, so an empty value and a character that UTF-8 writes in several
  // bytes both fail on it. The last test catches a lone byte above 0x7F; the cast is needed
  // because char may be signed, and such a byte would then compare as negative.
  if (v.size() != 1 || v[0] == '"' || v[0] == '\n' || v[0] == '\r' ||
      static_cast<unsigned char>(v[0]) >= 0x80) {
    *error = "--delimiter needs one character other than a quote or a line end ('tab' for a tab)";
    return false;
  }
  *out = v[0];
  return true;
}

// Stores one option in *o, checking its value where only some are allowed. It relies on ParseArgs
// having found the name in the table and matched it with o->command. A false return comes with
// *error set, and *o may then be partly filled, which does no harm because ParseArgs passes its
// local copy.
bool Apply(const std::string& name, const std::string& value, Options* o, std::string* error) {
  // Checks `value` against a fixed list and writes *error only when it is not there. substr(2)
  // drops the leading dashes, so "--format xml" for load gives "unknown format 'xml'; use csv,
  // json, ndjson". It therefore suits only options spelled with two dashes.
  auto one_of = [&](std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
      if (value == a) return true;
    }
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    *error = "unknown " + name.substr(2) + " '" + value + "'; use " + list;
    return false;
  };
  if (name == "--layout") {
    o->layout = value;
  } else if (name == "--struct") {
    o->layout_options.struct_name = value;
  } else if (name == "--int") {
    if (!one_of({"16", "32"})) return false;
    o->layout_options.int_bits = value == "16" ? 16 : 32;
  } else if (name == "--align") {
    if (!one_of({"1", "2", "4"})) return false;
    // Correct only for single digits: '4' - '0' is 4. A two-digit alignment added to the list
    // above would need real number parsing.
    o->layout_options.align = value[0] - '0';
  } else if (name == "--format") {
    // The allowed formats depend on the command, which is one reason options are applied only
    // after the whole line has been read: in "--format hex load F" the command comes second.
    const bool load = o->command == Command::kLoad;
    if (load ? !one_of({"csv", "json", "ndjson"})
             : !one_of({"hex", "csv", "json", "ndjson", "sql"})) {
      return false;
    }
    static const std::map<std::string, Format> formats = {{"hex", Format::kHex},
                                                          {"csv", Format::kCsv},
                                                          {"json", Format::kJson},
                                                          {"ndjson", Format::kNdjson},
                                                          {"sql", Format::kSql}};
    // at() throws for a missing key, so each word in the two lists above needs an entry in this
    // map.
    o->format = formats.at(value);
    // Lets a format the user asked for be told apart from the initial value of o->format.
    o->format_given = true;
  } else if (name == "--dialect") {
    if (!one_of({"sqlite", "postgresql"})) return false;
    o->dialect = value == "sqlite" ? Dialect::kSqlite : Dialect::kPostgresql;
  } else if (name == "--table") {
    // "--table=" can deliver an empty value. It is refused because an empty o->table means "not
    // given" in the FILE check of ParseArgs.
    if (value.empty()) {
      *error = "--table needs a name";
      return false;
    }
    o->table = value;
  } else if (name == "-o" || name == "--output") {
    o->output = value;
  } else if (name == "--replace") {
    o->replace = true;
  } else if (name == "--keep-case") {
    o->keep_case = true;
  } else if (name == "--save") {
    o->save = true;
  } else if (name == "--salvage") {
    o->salvage = true;
  } else if (name == "--deleted") {
    o->deleted = true;
  } else if (name == "--create") {
    o->create = true;
  } else if (name == "--durable") {
    o->durable = true;
  } else if (name == "--program") {
    // The whole value is stored first and is cut at the colon further down only if a version
    // really follows it.
    o->program = value;
    o->program_given = true;
    // NAME:3.1 names the program's version too; a ':' followed by anything
    // else is part of the name.
    const size_t colon = value.rfind(':');
    // The search runs from the right, so only the last colon can start a version: "A:B:3.1" gives
    // the name "A:B" and version 3.1.
    if (colon != std::string::npos) {
      int hi = 0, low = 0;
      const char* const end = value.data() + value.size();
      // from_chars skips no blanks and takes no '+', but does read a '-'. So "X: 3" stays a name
      // as a whole, while "X:-1" parses as a number and is then refused by the range check.
      const auto [p, ec] = std::from_chars(value.data() + colon + 1, end, hi);
      bool ok = ec == std::errc() && p != value.data() + colon + 1;
      // A version may stop after its first number: "X:3" ends here with p == end, and low keeps
      // its 0, which makes it 3.0.
      if (ok && p != end) {
        // Anything but a '.' after the first number is turned into a failed result, so that both
        // cases go through the same test below.
        const auto [q, ec2] = *p == '.' ? std::from_chars(p + 1, end, low)
                                        : std::from_chars_result{p, std::errc::invalid_argument};
        // The second number has to reach the end of the value. In "X:3.1", q equals end and the
        // version is 3.1; in "X:3.1b", q stops at the 'b', so the whole value remains the name.
        ok = ec2 == std::errc() && q == end && q != p + 1;
      }
      if (ok) {
        // 0 to 127 is the non-negative range of int8_t, so the casts below lose nothing.
        if (hi < 0 || hi > 127 || low < 0 || low > 127) {
          *error = "--program " + value + ": a version is two numbers of 0 to 127 (NAME:3.1)";
          return false;
        }
        o->program = value.substr(0, colon);
        o->program_version_given = true;
        o->program_ver_hi = static_cast<int8_t>(hi);
        o->program_ver_low = static_cast<int8_t>(low);
      }
    }
  } else if (name == "--header" || name == "--no-header") {
    const CsvHeader want = name == "--header" ? CsvHeader::kPresent : CsvHeader::kAbsent;
    // kGuess stands for neither option seen yet. Repeating the same option is accepted; only the
    // opposite one is an error.
    if (o->csv_header != CsvHeader::kGuess && o->csv_header != want) {
      *error = "--header and --no-header contradict each other";
      return false;
    }
    o->csv_header = want;
  } else if (name == "--delimiter") {
    return ParseDelimiter(value, &o->delimiter, error);
  } else if (name == "--ignore-extra") {
    o->ignore_extra = true;
  } else if (name == "--empty-as-zero") {
    o->empty_as_zero = true;
  } else if (name == "--undelete") {
    o->undelete = true;
  }
  return true;
}

}  // namespace

// Works in two passes. The first sorts the words into command, positional words and (name, value)
// pairs; the second checks the pairs against the command and applies them, so options may stand
// before or after the command. *opts is written only on success and *error only on failure.
bool ParseArgs(int argc, const char* const* argv, Options* opts, std::string* error) {
  Options o;
  bool options_end = false;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> given;  // checked once the command is known
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only noted here, and the scan goes on: an unknown option or a missing value elsewhere on the
    // line is still reported in place of the help.
    if (!options_end && (arg == "--help" || arg == "-h")) {
      o.help = true;
      continue;
    }
    if (!options_end && arg == "--version") {
      o.version = true;
      continue;
    }
    // Ends the options, so that a FILE whose name starts with a dash can be given. A second "--"
    // is then an ordinary word.
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    // The size test lets a lone "-" through as a positional word, which load documents as standard
    // input, along with an empty argument.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      // The first positional word has to be the command; later ones are kept for FILE and INPUT.
      if (o.command == Command::kNone && positional.empty()) {
        if (!CommandOf(arg, &o.command)) {
          *error = "unknown command '" + arg + "'";
          return false;
        }
      } else {
        positional.push_back(arg);
      }
      continue;
    }
    // "--name value" or "--name=value".
    std::string name = arg, value;
    const size_t eq = arg.find('=');
    // Only names with two dashes split at '=', so "-o=x" is looked up whole and is unknown. The
    // first '=' is the one that counts: "--table=a=b" has the value "a=b".
    const bool has_eq = eq != std::string::npos && arg.rfind("--", 0) == 0;
    if (has_eq) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionInfo* option = FindOption(name);
    if (option == nullptr) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (option->takes_value && !has_eq) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like: "--table --help" names the table "--help"
      // and asks for no help.
      value = argv[++i];
    } else if (!option->takes_value && has_eq) {
      *error = name + " takes no value";
      return false;
    }
    given.emplace_back(name, value);
  }
  if (o.command == Command::kHelp) {
    // "tolvex help dump" is "tolvex dump --help".
    o.help = true;
    // Reset first, so that plain "tolvex help" ends with kNone and gets the general text. Only the
    // first word after "help" is looked at, and collected options are dropped without being
    // checked against a command.
    o.command = Command::kNone;
    if (!positional.empty() && !CommandOf(positional[0], &o.command)) {
      *error = "unknown command '" + positional[0] + "'";
      return false;
    }
    *opts = o;
    return true;
  }
  // Comes before the checks below, so "tolvex --version" needs no command and "tolvex dump --help"
  // no FILE. Option values have not been checked at this point either.
  if (o.help || o.version) {
    *opts = o;
    return true;
  }
  if (o.command == Command::kNone) {
    *error = "no command given";
    return false;
  }
  for (const auto& [name, value] : given) {
    // FindOption cannot return null here, since a pair enters `given` only after its name was
    // found.
    const std::set<Command>& takers = FindOption(name)->commands;
    if (takers.count(o.command) == 0) {
      *error = name + " is an option of " + Takers(takers);
      return false;
    }
    // Options are applied in the order typed, so of two --format options the last one holds, and
    // the first faulty option is the one reported.
    if (!Apply(name, value, &o, error)) return false;
  }
  const size_t most = o.command == Command::kLoad ? 2 : 1;
  if (positional.size() > most) {
    *error = o.command == Command::kLoad ? "load takes FILE and at most one INPUT"
                                         : "more than one FILE given";
    return false;
  }
  if (!positional.empty()) o.file = positional[0];
  if (positional.size() > 1) o.input = positional[1];
  // With a layout and a table name, schema takes nothing from the command line's FILE: the layout
  // describes the columns, and the table's name would otherwise default to FILE's base name.
  const bool file_optional = o.command == Command::kSchema && !o.layout.empty() && !o.table.empty();
  // Tests the text and not the word count, so an empty argument in FILE's place also counts as
  // missing.
  if (o.file.empty() && !file_optional) {
    *error = "no FILE given";
    return false;
  }
  // Has to wait until every option is applied, because "--table T --format sql" is valid in that
  // order. It goes through the options typed and not the fields of o, so naming a default value
  // explicitly is noticed too. schema is exempt, as it writes SQL anyway.
  if (o.command == Command::kDump && o.format != Format::kSql) {
    for (const auto& [name, value] : given) {
      if (name == "--dialect" || name == "--table" || name == "--replace" ||
          name == "--keep-case") {
        *error = name + " goes with --format sql";
        return false;
      }
    }
  }
  *opts = o;
  return true;
}

// Returns the text for one command, or the general one for kNone, which ParseArgs leaves in place
// when help is asked for without a command.
std::string HelpText(Command command) {
  std::string text;
  switch (command) {
    case Command::kInfo:
      text = kInfoHelp;
      break;
    case Command::kCheck:
      text = kCheckHelp;
      break;
    case Command::kDump:
      text = std::string(kDumpHelp) + "\n" + std::string(kLayoutHelp);
      break;
    case Command::kSchema:
      text = std::string(kSchemaHelp) + "\n" + std::string(kLayoutHelp);
      break;
    case Command::kLayout:
      // Gets no kLayoutHelp: this command produces a layout and does not accept --layout.
      text = kLayoutCommandHelp;
      break;
    case Command::kLoad:
      text = std::string(kLoadHelp) + "\n" + std::string(kLayoutHelp);
      break;
    case Command::kNone:
    case Command::kHelp:
      text = kToolHelp;
      break;
  }
  // The added "\n" leaves a blank line before the exit codes, since each text already ends its own
  // last line.
  return text + "\n" + std::string(kExitCodes);
}

// Ends in a line break, as the help texts do, so a caller can print it as it is.
std::string VersionText() { return std::string("tolvex ") + TOLVEX_VERSION + "\n"; }

}  // namespace tolvex_cli
