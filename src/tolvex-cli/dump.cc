// dump: the records of a file in any output format.
//
// The file is only read. A sound file is dumped in logical order; a damaged
// one is refused unless --salvage asks for every record that can still be
// read. A layout whose size differs from the file's records is refused with
// both sizes: read with the wrong layout, every field would be wrong.
#include "command.h"
#include "commands.h"
#include "formats.h"
#include "inspect/check.h"
#include "progress.h"
#include "records.h"
#include "sql_args.h"

namespace tolvex_cli {
namespace {

// Parses the options of the dump command and writes a file's records in the format chosen.
// DumpCommand gathers the options in DumpArgs, refuses in Finish the conflicts that show without
// the file, and passes the rest to Dump. Dump opens and checks the file, then settles format,
// layout and record size, and only after that opens the output, so a refusal on those grounds
// comes before OUT is touched. Records flow from Salvage or ReadSound through one visit callback
// to the writer and its sink, either of which can stop them.
constexpr std::string_view kDumpHelp =
    "Usage: tolvex dump [--layout L] [--format F] [-o OUT] [--salvage] [--deleted] FILE\n"
    "Writes the records of FILE in logical order.\n"
    "  --format hex        a line per record: its position, its bytes (the\n"
    "                      default without a layout given or saved, but for a\n"
    "                      file of the console program; with one, csv)\n"
    "  --format csv        a header row, then a row per record; empty texts as \"\"\n"
    "  --delimiter C       CSV fields separated by C ('tab' for a tab; default ',',\n"
    "                      or ';' with --decimal-comma)\n"
    "  --decimal-comma     CSV numbers as 0,5, as spreadsheets of Spain write them\n"
    "  --encoding E        CSV texts in utf-8 (default), cp1252, latin1 or cp850;\n"
    "                      a character E lacks stops the dump, naming the record\n"
    "                      and the column (JSON and SQL are always UTF-8)\n"
    "  --bom               a UTF-8 byte order mark first, as some spreadsheets want\n"
    "  --crlf              CSV lines end in CR LF\n"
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
    "                      slot, then slots no entry names, marked unnamed unless\n"
    "                      the header's counts tell them live or deleted (how many\n"
    "                      can have been live is said); what is skipped goes to\n"
    "                      standard error, and the exit status is 1\n"
    "  --record-size N     with --salvage: records of N bytes, whatever the header\n"
    "                      says\n"
    "With --deleted or --salvage every record carries _state (live, deleted,\n"
    "unnamed) and _slot. Without --salvage a damaged file is refused.\n";

struct DumpArgs {
  std::string file;
  LayoutArgs layout;
  // Tells a hex that was asked for from the default one: Dump turns only the default into CSV when
  // the fields are known.
  bool format_given = false;
  Format format = Format::kHex;
  SqlArgs sql;
  CsvOutputArgs csv;
  OutputArgs output;
  bool salvage = false;
  bool deleted = false;
  // 0 means the option was not given, and both Finish and Dump test for it.
  int32_t record_size = 0;  // --record-size: salvage reads records of this size
};

// Returns the exit status. kExitUnreadable covers files that cannot be opened or read and also
// options or layouts that do not fit the file; kExitFault covers damaged files and dumps that
// could not be completed.
int Dump(const DumpArgs& o, Io io) {
  Opened f;
  OpenOptions options;
  options.any_bytes = o.salvage;
  if (OpenAndCheck(o.file, io, &f, options) != kExitOk) return kExitUnreadable;
  const tolvex::CheckReport& report = f.report;
  tolvex::File* file = f.file.get();
  const Header& h = report.header;
  // Tested before the damage below, so a file this short is refused even with --salvage, and no
  // later step relies on header fields that were not there.
  if (report.length < tolvex::kHeaderSize) {
    io.err << "tolvex: " << o.file << " is " << report.length << " bytes, shorter than a header; "
           << "it holds no records\n";
    return kExitFault;
  }
  // Past this point a file that is not sound implies --salvage, which the choice between Salvage
  // and ReadSound depends on.
  if (!report.sound() && !o.salvage) {
    io.err << "tolvex: " << o.file << " is damaged; 'tolvex check " << o.file
           << "' lists its faults, 'tolvex dump --salvage' gives what can still be read\n";
    return kExitFault;
  }

  // A layout given or saved, or the console program's own record, says what
  // the fields are: CSV shows them.
  const bool fields_known = LayoutKnown(o.layout, o.file) || IsDummyFile(h);
  const Format format = !o.format_given && fields_known ? Format::kCsv : o.format;
  // Finish cannot make this test when no format was given, because the default depends on the
  // file. With --bom alone, a file of known fields becomes CSV and passes, while another stays hex
  // and is refused here.
  if (format != Format::kCsv && !o.csv.first_given.empty()) {
    io.err << "tolvex: " << o.csv.first_given << " goes with --format csv\n";
    return kExitUnreadable;
  }
  DumpRequest request;
  request.format = format;
  request.csv = o.csv;
  o.sql.Fill(o.file, &request);
  // Records that are not plainly live can appear in either mode, so each one then carries its
  // state and slot.
  request.marks = o.salvage || o.deleted;
  request.header = h;
  std::string error, note;
  // --record-size stands for the header's size, as a broken one does not.
  const bool size_ok =
      o.record_size == 0 && (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) == 0;
  // A hex dump needs only the length of a record, not its fields, so without a known layout a raw
  // one is made from --record-size or the header's size.
  if (format == Format::kHex && !LayoutKnown(o.layout, o.file)) {
    // size_ok is also false when --record-size was given; only a broken header size with nothing
    // to stand for it ends the dump here.
    if (!size_ok && o.record_size == 0) {
      io.err << "tolvex: " << o.file << ": the header's record size " << h.SizeReg
             << " is broken; give --record-size N or --layout for the size of its records\n";
      return kExitFault;
    }
    request.layout = RawLayout(o.record_size != 0 ? o.record_size : h.SizeReg);
  } else if (!LayoutFor(o.layout, o.file, size_ok ? &h : nullptr, &request.layout, &error, &note)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (!note.empty() && (format != Format::kHex || LayoutKnown(o.layout, o.file))) {
    io.err << "tolvex: " << note << "\n";
  }
  int32_t size_reg = h.SizeReg;
  // Without --record-size the header's size rules: a layout of 80 bytes on records of 71 would
  // read every record after the first from the wrong place.
  if (size_ok && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitUnreadable;
  }
  // A raw layout was made from this number and agrees with it; a named layout may not, as with
  // --record-size 71 and a layout of 80 bytes.
  if (o.record_size != 0 && request.layout.size != o.record_size) {
    io.err << "tolvex: --record-size " << o.record_size << ", but layout " << request.layout.name
           << " has " << request.layout.size << " bytes\n";
    return kExitUnreadable;
  }
  if (!size_ok) {
    // Only salvage gets here: the layout, or --record-size, says how long
    // the records are.
    size_reg = request.layout.size;
    io.err << "salvage: the header's record size " << h.SizeReg
           << (o.record_size != 0 ? " is set aside" : " is broken") << "; reading records of "
           << size_reg << " bytes, " << (o.record_size != 0 ? "--record-size's" : "the layout's")
           << "\n";
  }

  if (format == Format::kSql) SayNameChanges(request, io);
  Output output(o.output, io);
  if (!output.Open(o.file)) return kExitFault;
  Sink sink(output.stream());
  std::unique_ptr<Writer> writer = MakeWriter(request, sink);
  writer->Begin();
  Progress progress("dumping " + o.file);
  int64_t done = 0;
  // A damaged header can hold a negative count. total only feeds the progress display, so it does
  // not limit how many records are read.
  const int64_t total = std::max(0, h.NRegTotal);
  // Shared by both readers. The locals it captures by reference are declared before it and live
  // until Dump returns.
  const Visit visit = [&](const Mark& m, const uint8_t* rec) {
    writer->Record(m, rec);
    // The mask is zero once in 4096 records, which keeps the display from slowing the dump.
    if ((++done & 0xFFF) == 0) progress.Update(done, total);
    // False asks the reader to stop. The writer is asked first, so after its failure the sink
    // takes no further step.
    return writer->failure().empty() && sink.Step();
  };
  int status = kExitOk;
  if (o.salvage) {
    const SalvageResult r = Salvage(*file, h, size_reg, o.deleted, visit, io.err);
    // This return, like the others before output.Finish, leaves the output uncompleted, so a
    // partial dump does not take OUT's place.
    if (r.read_failed) {
      io.err << "tolvex: " << o.file << ": read failed\n";
      return kExitUnreadable;
    }
    if (r.faults > 0) {
      io.err << "salvage: " << r.records << (r.records == 1 ? " record" : " records") << " given, "
             << r.skipped << " skipped\n";
    }
    // What salvage gives of a damaged file is never the whole file.
    if (r.faults > 0 || !report.sound()) status = kExitFault;
  } else if (!ReadSound(*file, h, o.deleted, visit, &error)) {
    io.err << "tolvex: " << o.file << ": " << error << "\n";
    return kExitUnreadable;
  }
  // The visit callback can only say stop, so the reason is taken from the writer here, whichever
  // reader ran.
  if (!writer->failure().empty()) {
    // OUT is left as it was; on standard output the dump stops here.
    sink.Flush();
    io.err << "tolvex: " << writer->failure() << "; "
           << (o.output.path.empty() || o.output.path == "-" ? "the dump stops there"
                                                             : o.output.path + " is left as it was")
           << "\n";
    return kExitFault;
  }
  // Closing text is left out once the stream has failed, since it would follow a gap in the
  // records.
  if (sink.ok()) writer->End();
  sink.Flush();  // a failure is reported by Finish
  // Comes after the last Flush so that the error handed over includes a failure of that final
  // write.
  const int out_status = output.Finish(sink.error());
  // An output failure outranks the status salvage gave, since then even the records it found may
  // not have been delivered.
  return out_status != kExitOk ? out_status : status;
}

class DumpCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    a_.layout.Declare(set);
    set.Value("--format", [this](const std::string& value, std::string* error) {
      // CSV as a spreadsheet's menu says it, or csv.
      const std::string name = LowerCase(value);
      // The names allowed here and those FormatNamed knows have to be kept in step.
      if (!OneOf("--format", name, {"hex", "csv", "json", "ndjson", "sql"}, error)) return false;
      a_.format = FormatNamed(name);
      a_.format_given = true;
      return true;
    });
    a_.sql.Declare(set);
    a_.csv.Declare(set);
    a_.output.Declare(set);
    set.Flag("--salvage", &a_.salvage);
    set.Value("--record-size", [this](const std::string& value, std::string* error) {
      return ParseRecordSize(value, &a_.record_size, error);
    });
    set.Flag("--deleted", &a_.deleted);
  }
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    if (!OneFile(operands, &a_.file, error)) return false;
    // Without --format the dump is hex or CSV and not SQL, so SQL options can be refused here
    // without seeing the file.
    if (a_.format != Format::kSql && !a_.sql.first_given.empty()) {
      *error = a_.sql.first_given + " goes with --format sql";
      return false;
    }
    if (a_.record_size != 0 && !a_.salvage) {
      *error = "--record-size goes with --salvage";
      return false;
    }
    // Only a format given by the user can be judged now. Without one the file may still make it
    // CSV, and Dump repeats the test once it knows.
    if (a_.format_given && a_.format != Format::kCsv && !a_.csv.first_given.empty()) {
      *error = a_.csv.first_given + " goes with --format csv";
      return false;
    }
    return a_.csv.Check(error);
  }
  int Run(Io io) override { return Dump(a_, io); }
  std::string Help() const override {
    return std::string(kDumpHelp) + "\n" + std::string(kLayoutHelp);
  }

 private:
  DumpArgs a_;
};

}  // namespace

std::unique_ptr<Command> MakeDumpCommand() { return std::make_unique<DumpCommand>(); }

}  // namespace tolvex_cli
