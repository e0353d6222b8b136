// schema: the SQL table a file's records go into, as 'dump --format sql'
// creates it. The file may be left out when the layout and the table's name
// are given.
#include "command.h"
#include "commands.h"
#include "formats.h"
#include "sql_args.h"

namespace tolvex_cli {
namespace {

// Turns the parsed options into a DumpRequest and prints the CREATE TABLE made from it. Declare
// binds the options to one SchemaArgs, Finish adds the operand, and Run hands both to Schema,
// which reads the header if a file was given, settles the layout and only then opens the output. A
// damaged file with a whole header can still yield its table, with the damage kept for the exit
// status.
constexpr std::string_view kSchemaHelp =
    "Usage: tolvex schema [--layout L] [--dialect sqlite|postgresql] [--table NAME] FILE\n"
    "Prints the CREATE TABLE that 'dump --format sql' writes: text with its width,\n"
    "smallint/integer/bigint, real/double precision, blob or bytea for bytes.\n"
    "--replace and --keep-case as for dump.\n"
    "FILE may be left out when --layout and --table are given. -o OUT writes to OUT.\n";

struct SchemaArgs {
  std::string file;  // "" when left out
  LayoutArgs layout;
  SqlArgs sql;
  OutputArgs output;
};

int Schema(const SchemaArgs& o, Io io) {
  DumpRequest request;
  o.sql.Fill(o.file, &request);
  std::string error, note;
  Header h{};
  bool have_header = false;
  int status = kExitOk;
  if (!o.file.empty()) {
    Opened f;
    if (OpenAndCheck(o.file, io, &f) != kExitOk) return kExitUnreadable;
    if (f.report.length < tolvex::kHeaderSize) {
      io.err << "tolvex: " << o.file << ": no header can be read\n";
      return kExitFault;
    }
    // The table of a damaged file's layout is still right; the exit says it is damaged.
    if (!f.sound()) {
      io.err << "tolvex: " << o.file << " is damaged; 'tolvex check " << o.file
             << "' lists its faults\n";
      status = kExitFault;
    }
    h = f.header();
    have_header = true;
  }
  // Without a file the header pointer is null and the layout rests on --layout, which Finish has
  // then required.
  if (!LayoutFor(o.layout, o.file, have_header ? &h : nullptr, &request.layout, &error, &note)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (!note.empty()) io.err << "tolvex: " << note << "\n";
  // A layout of 40 bytes against a SizeReg of 48 ends here, before the output is opened.
  if (have_header && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitUnreadable;
  }
  SayNameChanges(request, io);
  Output output(o.output, io);
  if (!output.Open(o.file)) return kExitFault;
  output.stream() << SchemaText(request);
  const int out_status = output.Finish();
  // A failed output outranks the damage noted earlier; a clean write of a damaged file's table
  // still returns kExitFault.
  return out_status != kExitOk ? out_status : status;
}

class SchemaCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    a_.layout.Declare(set);
    a_.sql.Declare(set);
    a_.output.Declare(set);
  }
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    // With no FILE there is no name to take the table's from, so --table is required too;
    // otherwise OneFile reports the operand missing.
    if (operands.empty() && !a_.layout.layout.empty() && !a_.sql.table.empty()) return true;
    return OneFile(operands, &a_.file, error);
  }
  int Run(Io io) override { return Schema(a_, io); }
  std::string Help() const override {
    return std::string(kSchemaHelp) + "\n" + std::string(kLayoutHelp);
  }

 private:
  SchemaArgs a_;
};

}  // namespace

std::unique_ptr<Command> MakeSchemaCommand() { return std::make_unique<SchemaCommand>(); }

}  // namespace tolvex_cli
