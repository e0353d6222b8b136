// dump and schema: the records of a file in any output format, and the SQL
// table they go into.
//
// The file is only read. A sound file is dumped in logical order; a damaged
// one is refused unless --salvage asks for every record that can still be
// read. A layout whose size differs from the file's records is refused with
// both sizes: read with the wrong layout, every field would be wrong.
#include <filesystem>

#include "commands.h"
#include "formats.h"
#include "inspect/check.h"
#include "progress.h"
#include "records.h"
#include "sql_names.h"

namespace tolvex_cli {
namespace {

std::string TableName(const Options& o) {
  if (!o.table.empty()) return o.table;
  const std::string stem = std::filesystem::path(o.file).stem().string();
  return stem.empty() ? "records" : stem;
}

std::string SizeMismatch(const std::string& file, int32_t file_size, const Layout& l) {
  return "tolvex: " + file + " holds records of " + std::to_string(file_size) + " bytes; layout " +
         l.name + " has " + std::to_string(l.size) + "\n";
}

// The names SQL gets that are not the layout's own, so the user knows them.
void SayNameChanges(const DumpRequest& request, Io io) {
  for (const std::string& change : MakeSqlNames(request).changes) {
    io.err << "tolvex: in SQL, " << change << "\n";
  }
}

}  // namespace

int RunDump(const Options& o, Io io) {
  Opened f;
  OpenOptions options;
  options.any_bytes = o.salvage;
  if (OpenAndCheck(o.file, io, &f, options) != kExitOk) return kExitUnreadable;
  const tolvex::CheckReport& report = f.report;
  tolvex::File* file = f.file.get();
  const Header& h = report.header;
  if (report.length < tolvex::kHeaderSize) {
    io.err << "tolvex: " << o.file << " is " << report.length << " bytes, shorter than a header; "
           << "it holds no records\n";
    return kExitFault;
  }
  if (!report.sound() && !o.salvage) {
    io.err << "tolvex: " << o.file << " is damaged; 'tolvex check " << o.file
           << "' lists its faults, 'tolvex dump --salvage' gives what can still be read\n";
    return kExitFault;
  }

  // A layout given or saved says what the fields are: CSV shows them.
  const Format format = !o.format_given && LayoutKnown(o) ? Format::kCsv : o.format;
  DumpRequest request;
  request.format = format;
  request.dialect = o.dialect;
  request.table = TableName(o);
  request.replace = o.replace;
  request.keep_case = o.keep_case;
  request.marks = o.salvage || o.deleted;
  request.header = h;
  std::string error, note;
  const bool size_ok = (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) == 0;
  if (format == Format::kHex && !LayoutKnown(o)) {
    if (!size_ok) {
      io.err << "tolvex: " << o.file << ": the header's record size " << h.SizeReg
             << " is broken; give --layout for the size of its records\n";
      return kExitFault;
    }
    request.layout = RawLayout(h.SizeReg);
  } else if (!LayoutFor(o, size_ok ? &h : nullptr, &request.layout, &error, &note)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (!note.empty() && (format != Format::kHex || LayoutKnown(o))) {
    io.err << "tolvex: " << note << "\n";
  }
  int32_t size_reg = h.SizeReg;
  if (size_ok && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitUnreadable;
  }
  if (!size_ok) {
    // Only salvage gets here: the layout says how long the records are.
    size_reg = request.layout.size;
    io.err << "salvage: the header's record size " << h.SizeReg << " is broken; reading records of "
           << size_reg << " bytes, the layout's\n";
  }

  if (format == Format::kSql) SayNameChanges(request, io);
  Output output(o, io);
  if (!output.Open(o.file)) return kExitFault;
  Sink sink(output.stream());
  std::unique_ptr<Writer> writer = MakeWriter(request, sink);
  writer->Begin();
  Progress progress("dumping " + o.file);
  int64_t done = 0;
  const int64_t total = std::max(0, h.NRegTotal);
  const Visit visit = [&](const Mark& m, const uint8_t* rec) {
    writer->Record(m, rec);
    if ((++done & 0xFFF) == 0) progress.Update(done, total);
    return sink.Step();
  };
  int status = kExitOk;
  if (o.salvage) {
    const SalvageResult r = Salvage(*file, h, size_reg, o.deleted, visit, io.err);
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
  if (sink.ok()) writer->End();
  sink.Flush();  // a failure is reported by Finish
  const int out_status = output.Finish(sink.error());
  return out_status != kExitOk ? out_status : status;
}

int RunSchema(const Options& o, Io io) {
  DumpRequest request;
  request.dialect = o.dialect;
  request.table = TableName(o);
  request.replace = o.replace;
  request.keep_case = o.keep_case;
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
  if (!LayoutFor(o, have_header ? &h : nullptr, &request.layout, &error, &note)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (!note.empty()) io.err << "tolvex: " << note << "\n";
  if (have_header && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitUnreadable;
  }
  SayNameChanges(request, io);
  Output output(o, io);
  if (!output.Open(o.file)) return kExitFault;
  output.stream() << SchemaText(request);
  const int out_status = output.Finish();
  return out_status != kExitOk ? out_status : status;
}

}  // namespace tolvex_cli
