// dump and schema: the records of a file in any output format, and the SQL
// table they go into.
//
// The file is only read. A sound file is dumped in logical order; a damaged
// one is refused unless --salvage asks for every record that can still be
// read. A layout whose size differs from the file's records is refused with
// both sizes: read with the wrong layout, every field would be wrong.
#include <filesystem>

#include "check.h"
#include "commands.h"
#include "formats.h"
#include "progress.h"
#include "records.h"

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

}  // namespace

int RunDump(const Options& o, Io io) {
  std::unique_ptr<tolvex::File> file;
  if (OpenForReading(o.file, io, &file) != kExitOk) return kExitUnreadable;
  tolvex::CheckReport report;
  {
    Progress progress("checking " + o.file);
    report = tolvex::CheckFile(
        *file, [&](int64_t d, int64_t t) { progress.Update(d, t); }, tolvex::HeldOpen(o.file));
  }
  if (!report.readable) {
    io.err << "tolvex: " << o.file << ": read failed\n";
    return kExitUnreadable;
  }
  const Header& h = report.header;
  if (report.length < tolvex::kHeaderSize) {
    io.err << "tolvex: " << o.file << " is " << report.length << " bytes, shorter than a header; "
           << "it holds no records\n";
    return kExitUnreadable;
  }
  if (const std::string why = NotThisFormat(h, report.length); !why.empty() && !o.salvage) {
    io.err << "tolvex: " << o.file << ": " << why << "\n";
    return kExitUnreadable;
  }
  if (!report.sound() && !o.salvage) {
    io.err << "tolvex: " << o.file << " is damaged; 'tolvex check " << o.file
           << "' lists its faults, 'tolvex dump --salvage' gives what can still be read\n";
    return kExitFault;
  }

  DumpRequest request;
  request.format = o.format;
  request.dialect = o.dialect;
  request.table = TableName(o);
  request.marks = o.salvage || o.deleted;
  request.header = h;
  std::string error, note;
  const bool size_ok = h.SizeReg >= 1 && h.SizeReg <= tolvex::kMaxRecordSize;
  if (o.format == Format::kHex && o.layout.empty()) {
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
  if (!note.empty() && o.format != Format::kHex) io.err << "tolvex: " << note << "\n";
  int32_t size_reg = h.SizeReg;
  if (size_ok && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitFault;
  }
  if (!size_ok) {
    // Only salvage gets here: the layout says how long the records are.
    size_reg = request.layout.size;
    io.err << "salvage: the header's record size " << h.SizeReg << " is broken; reading records of "
           << size_reg << " bytes, the layout's\n";
  }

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
      status = kExitFault;
    }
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
  std::string error, note;
  Header h{};
  bool have_header = false;
  if (!o.file.empty()) {
    std::unique_ptr<tolvex::File> file;
    if (OpenForReading(o.file, io, &file) != kExitOk) return kExitUnreadable;
    int64_t length = 0;
    if (!file->Length(&length) || length < tolvex::kHeaderSize || !ReadFileHeader(*file, &h)) {
      io.err << "tolvex: " << o.file << ": no header can be read\n";
      return kExitUnreadable;
    }
    if (const std::string why = NotThisFormat(h, length); !why.empty()) {
      io.err << "tolvex: " << o.file << ": " << why << "\n";
      return kExitUnreadable;
    }
    have_header = true;
  }
  if (!LayoutFor(o, have_header ? &h : nullptr, &request.layout, &error, &note)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (!note.empty()) io.err << "tolvex: " << note << "\n";
  if (have_header && request.layout.size != h.SizeReg) {
    io.err << SizeMismatch(o.file, h.SizeReg, request.layout);
    return kExitFault;
  }
  Output output(o, io);
  if (!output.Open(o.file)) return kExitFault;
  output.stream() << SchemaText(request);
  return output.Finish();
}

}  // namespace tolvex_cli
