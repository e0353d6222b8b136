// dump: the records in logical order, as hex lines, CSV or JSON.
//
// The file is opened read-only and checked first: a damaged index would hand
// out wrong or repeated records, so a file that is not sound is refused
// rather than dumped half-right.
#include <vector>

#include "check.h"
#include "commands.h"
#include "csv.h"
#include "dummy_layout.h"
#include "json.h"
#include "progress.h"

namespace tolvex_cli {
namespace {

std::string HexLine(int64_t position, const std::vector<uint8_t>& rec) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line = std::to_string(position) + ":";
  line.reserve(line.size() + rec.size() * 3 + 1);
  for (uint8_t b : rec) {
    line += ' ';
    line += kDigits[b >> 4];
    line += kDigits[b & 0xF];
  }
  line += '\n';
  return line;
}

std::string JsonLine(const DummyRecord& r) {
  const std::vector<std::string> fields = DummyFields(r);
  const std::vector<std::string>& names = DummyColumns();
  std::string line = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ", ";
    // Texts are strings, the two numbers stay numbers.
    line += JsonString(names[i]) + ": " + (i < 2 ? JsonString(fields[i]) : fields[i]);
  }
  return line + "}";
}

}  // namespace

int RunDump(const Options& o, Io io) {
  std::unique_ptr<tolvex::File> file;
  if (OpenForReading(o.file, io, &file) != kExitOk) return kExitUnreadable;
  tolvex::CheckReport report;
  {
    Progress progress("checking " + o.file);
    report = tolvex::CheckFile(*file, [&](int64_t d, int64_t t) { progress.Update(d, t); });
  }
  if (!report.readable) {
    io.err << "tolvex: " << o.file << ": read failed\n";
    return kExitUnreadable;
  }
  if (!report.sound()) {
    io.err << "tolvex: " << o.file << " is damaged; 'tolvex check " << o.file
           << "' lists its faults\n";
    return kExitFault;
  }
  const Header& h = report.header;
  if (!o.layout.empty() && h.SizeReg != kDummySize) {
    io.err << "tolvex: " << o.file << " holds records of " << h.SizeReg
           << " bytes; layout dummy has " << kDummySize << "\n";
    return kExitFault;
  }

  if (o.format == "csv") io.out << CsvRow(DummyColumns());
  if (o.format == "json") io.out << "[";
  Progress progress("dumping " + o.file);
  tolvex::EntryReader reader(*file, h.SizeReg, 0, h.NRegistros);
  std::vector<uint8_t> rec(static_cast<size_t>(h.SizeReg));
  BTree e;
  for (int64_t k = 0; k < h.NRegistros; ++k) {
    if (!reader.Next(&e) || !tolvex::ReadRecord(*file, h.SizeReg, e.pos, rec.data())) {
      io.err << "tolvex: " << o.file << ": read failed at record " << k << "\n";
      return kExitUnreadable;
    }
    if (o.format == "hex") {
      io.out << HexLine(k, rec);
    } else if (o.format == "csv") {
      io.out << CsvRow(DummyFields(DecodeDummy(rec.data())));
    } else {
      io.out << (k == 0 ? "\n" : ",\n") << JsonLine(DecodeDummy(rec.data()));
    }
    progress.Update(k + 1, h.NRegistros);
  }
  if (o.format == "json") io.out << "\n]\n";
  io.out.flush();
  return io.out ? kExitOk : kExitFault;
}

}  // namespace tolvex_cli
