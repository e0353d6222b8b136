// load: appends records read as CSV to a file, through the engine.
//
// All input is read and validated before the file is touched, so input with
// any fault appends nothing (and creates no file). An existing file is
// checked read-only first: inserting into a damaged index would spread the
// damage. Each record goes in at the end, as the console program appends.
#include <vector>

#include "check.h"
#include "commands.h"
#include "cp850.h"
#include "csv.h"
#include "dummy_layout.h"
#include "progress.h"
#include "tolvex.h"

namespace tolvex_cli {
namespace {

// The records of the input, or false after every fault has been reported.
bool ReadRecords(Io io, std::vector<DummyRecord>* records) {
  CsvReader reader(io.in);
  std::vector<std::string> fields;
  int64_t line = 0;
  std::string error;
  int64_t faults = 0;
  bool first = true;
  for (CsvReader::Result r; (r = reader.Next(&fields, &line, &error)) != CsvReader::Result::kEnd;
       first = false) {
    if (r == CsvReader::Result::kRecord) {
      if (first && fields == DummyColumns()) continue;
      if (auto rec = ParseDummyFields(fields, &error)) {
        records->push_back(*rec);
        continue;
      }
    }
    io.err << "line " << line << ": " << error << "\n";
    ++faults;
  }
  if (io.in.bad()) {
    io.err << "tolvex: standard input could not be read; nothing appended\n";
    return false;
  }
  if (faults > 0) {
    io.err << "tolvex: nothing appended: " << faults << (faults == 1 ? " line" : " lines")
           << " with faults\n";
    return false;
  }
  return true;
}

// A file that exists must be sound and of the layout's record size.
int CheckTarget(const std::string& path, Io io) {
  std::unique_ptr<tolvex::File> file;
  const tolvex::OpenStatus st = tolvex::FileSystem::Default()->OpenReadOnly(path, &file);
  if (st == tolvex::OpenStatus::kNotFound) return kExitOk;
  if (st != tolvex::OpenStatus::kOk) return OpenForReading(path, io, &file);
  const tolvex::CheckReport r = tolvex::CheckFile(*file);
  if (!r.readable) {
    io.err << "tolvex: " << path << ": read failed\n";
    return kExitUnreadable;
  }
  if (!r.sound()) {
    io.err << "tolvex: " << path << " is damaged; nothing appended ('tolvex check " << path
           << "' lists its faults)\n";
    return kExitFault;
  }
  if (r.header.SizeReg != kDummySize) {
    io.err << "tolvex: " << path << " holds records of " << r.header.SizeReg
           << " bytes; layout dummy has " << kDummySize << "\n";
    return kExitFault;
  }
  return kExitOk;
}

void EngineError(const Tolvex& db, const std::string& path, Io io) {
  io.err << "tolvex: " << path << ": engine error " << int{db.lError} << ": "
         << cp850::ToUtf8(db.cError) << "\n";
}

}  // namespace

int RunLoad(const Options& o, Io io) {
  std::vector<DummyRecord> records;
  if (!ReadRecords(io, &records)) return kExitFault;
  if (const int st = CheckTarget(o.file, io); st != kExitOk) return st;

  Tolvex db;
  db.MyHeader = DummyProgramHeader();
  if (db.AbrirReg(o.file.c_str(), kDummySize) != 0) {
    EngineError(db, o.file, io);
    return kExitFault;
  }
  Progress progress("loading " + o.file);
  uint8_t rec[kDummySize];
  const auto total = static_cast<int64_t>(records.size());
  for (int64_t i = 0; i < total; ++i) {
    EncodeDummy(records[static_cast<size_t>(i)], rec);
    if (db.InsReg(rec, db.Registros(), 1) != 0) {
      EngineError(db, o.file, io);
      io.err << "tolvex: " << i << " of " << total << " records were appended before it\n";
      db.CerrarReg();
      return kExitFault;
    }
    progress.Update(i + 1, total);
  }
  db.CerrarReg();
  io.out << "appended " << total << (total == 1 ? " record" : " records") << " to " << o.file
         << "; it holds " << db.Registros() << "\n";
  return kExitOk;
}

}  // namespace tolvex_cli
