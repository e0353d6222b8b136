// The page's session: the same pieces the tool's commands are made of (the
// check, the journal's view, the layout, the readers and the dump's
// writers), over the memory file system.
#include "session.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "commands.h"
#include "csv_options.h"
#include "format/format.h"
#include "guess.h"
#include "inspect/entry_reader.h"
#include "journal/journal.h"
#include "json.h"
#include "layout_choice.h"
#include "sample.h"
#include "string_sink.h"
#include "tolvex/tolvex.h"
#include "values.h"

namespace tolvex_web {
namespace {

using tolvex_cli::JsonString;

constexpr size_t kListed = 20;  // faults of the check the page lists

// The header's text fields have a fixed width and may fill it with no closing NUL, so strnlen
// stops at the first NUL or at n bytes, whichever comes first.
std::string Quoted(const char* p, size_t n) {
  return JsonString(tolvex_cli::ShownText(std::string(p, strnlen(p, n))));
}

// The answer for a call that could not be carried out. A layout that does not fit, or an edit the
// engine refuses, is answered with State() instead, which has ok true and carries the reason in a
// field of its own.
std::string Failure(const std::string& why) {
  return "{\"ok\":false,\"error\":" + JsonString(why) + "}";
}

// The tool's CSV options in the words of its command line, parsed and
// checked by its own option group: the page offers no option, and no
// message, the tool lacks.
bool CsvOptions(const std::vector<std::string>& words, tolvex_cli::CsvOutputArgs* csv,
                std::string* error) {
  tolvex_cli::OptionSet set;
  csv->Declare(set);
  for (size_t i = 0; i < words.size(); ++i) {
    const tolvex_cli::OptionSet::Option* option = set.Find(words[i]);
    if (option == nullptr) {
      *error = "no CSV option " + words[i];
      return false;
    }
    std::string value;
    if (option->takes_value) {
      // The value is the next word, whatever it looks like, and moving i here also keeps the loop
      // from reading it as an option.
      if (++i == words.size()) {
        *error = words[i - 1] + " needs a value";
        return false;
      }
      value = words[i];
    }
    if (!option->apply(value, error)) return false;
  }
  // Runs after the last word, so it sees the options together and not one by one.
  return csv->Check(error);
}

// The switch has no default, so a compiler can warn when a kind is added without a name; the
// return after it serves a value outside the enum.
const char* KindName(tolvex::JournalVerdict::Kind k) {
  using Kind = tolvex::JournalVerdict::Kind;
  switch (k) {
    case Kind::kNone:
      return "none";
    case Kind::kNotPlain:
      return "not-plain";
    case Kind::kUnusable:
      return "unusable";
    case Kind::kNoRecord:
      return "no-record";
    case Kind::kForeign:
      return "foreign";
    case Kind::kChanged:
      return "changed";
    case Kind::kCompleted:
      return "completed";
    case Kind::kCutMade:
      return "cut-made";
    case Kind::kCutOwed:
      return "cut-owed";
    case Kind::kRollBack:
      return "roll-back";
  }
  return "none";
}

// Signed and unsigned integers share one word here. State() sends the exact C type beside it, from
// CTypeName.
const char* KindText(tolvex_cli::Kind k) {
  switch (k) {
    case tolvex_cli::Kind::kText:
      return "text";
    case tolvex_cli::Kind::kBytes:
      return "bytes";
    case tolvex_cli::Kind::kInt:
    case tolvex_cli::Kind::kUInt:
      return "int";
    case tolvex_cli::Kind::kFloat:
      return "float";
  }
  return "text";
}

// A column's text as the dump's formats share it.
void AppendCell(std::string& out, const tolvex_cli::Column& c, const uint8_t* rec) {
  switch (c.kind) {
    case tolvex_cli::Kind::kText:
      tolvex_cli::AppendText(out, rec + c.offset, c.size);
      break;
    case tolvex_cli::Kind::kBytes:
      tolvex_cli::AppendHex(out, rec + c.offset, c.size);
      break;
    // Integers and floats both come here; AppendNumber gets the whole column and record and works
    // out the offset itself.
    default:
      tolvex_cli::AppendNumber(out, c, rec);
  }
}

// Tests one fault bit only: a header with other faults still has a record size that can be used.
bool SizeBroken(const Header& h) {
  return (tolvex::HeaderFaults(h) & tolvex::kRecordSizeOutOfRange) != 0;
}

}  // namespace

// The file is closed before the file system's bytes are cleared, so no open handle outlives them.
// shrink_to_fit follows clear because clear alone keeps the vector's memory.
void Session::Forget() {
  opened_.file.reset();
  marks_.clear();
  marks_.shrink_to_fit();
  have_layout_ = false;
  fs_.Clear();
}

// Gives the caller room to write a file's bytes into. The old bytes are released before the new
// size is asked for, so the two are not held at once. The pointer holds only until that file's
// vector is resized or cleared; null means the size could not be had.
uint8_t* Session::FileBuffer(const std::string& name, size_t size) {
  std::vector<uint8_t>& bytes = fs_.bytes(name);
  bytes.clear();
  bytes.shrink_to_fit();
  if (size > bytes.max_size()) return nullptr;
  try {
    bytes.resize(size);
  } catch (...) {
    return nullptr;
  }
  return bytes.data();
}

// Opens name_ again and rebuilds what is known of it: the journal's verdict, the view through the
// journal and the check's report. Open() uses it for a new file and Edit() after the engine has
// changed the bytes. It leaves the layout and the marks alone, so callers bring those up to date
// themselves.
bool Session::Reopen(std::string* error) {
  opened_.file.reset();
  if (fs_.OpenReadOnly(name_, &opened_.file) != tolvex::OpenStatus::kOk) {
    *error = name_ + ": no such file";
    return false;
  }
  // Reset first, so a file without a journal does not show the verdict of the one before.
  journal_ = {};
  const std::string journal = tolvex::JournalName(name_);
  journal_given_ = fs_.Exists(journal);
  std::unique_ptr<tolvex::Folder> folder;
  if (journal_given_ && fs_.OpenFolder(".", &folder) == tolvex::OpenStatus::kOk) {
    // The open file is passed by address and may be replaced by a view of it, so this must come
    // before the check: the report then describes the same bytes that the readers will read.
    journal_ = tolvex::ViewThroughJournal(*folder, journal, &opened_.file);
  }
  opened_.report = tolvex::CheckFile(
      *opened_.file, [&](int64_t done, int64_t total) { Report("check", done, total); });
  if (!opened_.report.readable) {
    *error = name_ + ": read failed";
    return false;
  }
  // The length is tested before the header is judged, since a shorter file has no complete header
  // to look at.
  if (opened_.report.length < tolvex::kHeaderSize) {
    *error = name_ + " is " + std::to_string(opened_.report.length) +
             " bytes, shorter than a header; it holds no records";
    return false;
  }
  if (const std::string why =
          tolvex_cli::NotThisFormat(opened_.report.header, opened_.report.length);
      !why.empty()) {
    *error = name_ + ": " + why;
    return false;
  }
  return true;
}

// Settings of the file before are cleared first, so none of them shows through. The layout then
// comes from the first source that applies: the header text given, the dummy layout when the file
// is a dummy one, or a guess from sampled records. Each ends in SetLayout, which parses and checks
// it the same way.
std::string Session::Open(const std::string& name, const std::string& header_text) {
  name_ = name;
  deleted_ = false;
  salvage_ = false;
  have_layout_ = false;
  layout_error_.clear();
  marks_.clear();
  std::string error;
  if (!Reopen(&error)) return Failure(error);
  const Header& h = opened_.report.header;
  // A file with faults starts in the salvage view, as ReadSound is meant for sound files only.
  salvage_ = !opened_.report.sound();
  if (!header_text.empty()) {
    layout_source_ = "header";
    return SetLayout(header_text);
  }
  if (tolvex_cli::IsDummyFile(h)) {
    layout_source_ = "dummy";
    return SetLayout(tolvex_cli::DummyLayout().Declaration());
  }
  layout_source_ = "guess";
  // A guess needs records cut at the right size. With that size broken there is nothing to sample,
  // so the state goes back without a layout and the user can supply one.
  if (SizeBroken(h)) {
    declaration_.clear();
    layout_error_ = "the header's record size " + std::to_string(h.SizeReg) +
                    " is broken; give the layout for the size of its records";
    return State();
  }
  std::vector<std::vector<uint8_t>> sample;
  if (!tolvex_cli::SampleRecords(opened_, &sample, &error)) return Failure(name_ + ": " + error);
  // The guess is passed on as declaration text, so the page can show it and send it back changed.
  return SetLayout(tolvex_cli::GuessDeclaration(sample, h.SizeReg, name_));
}

// A declaration that does not parse or fit is answered with State(), not Failure(): the file stays
// open, the reason is in the layout's error field and the marks are dropped. Failure() is for no
// open file or a failed read.
std::string Session::SetLayout(const std::string& declaration) {
  if (!opened_.file) return Failure("no file is open");
  // Kept before it is parsed, so a refused declaration still goes back to the page with its error.
  declaration_ = declaration;
  tolvex_cli::Layout layout;
  std::string error;
  if (!tolvex_cli::ParseDeclaration(declaration, {}, &layout, &error)) {
    layout_error_ = error;
    have_layout_ = false;
    marks_.clear();
    return State();
  }
  const Header& h = opened_.report.header;
  // Records lie one after another at the header's size, so a layout of 60 bytes over records of 64
  // could not describe them. When the header's size is broken there is nothing to compare with,
  // and the layout is taken at its word.
  if (!SizeBroken(h) && layout.size != h.SizeReg) {
    layout_error_ = name_ + " holds records of " + std::to_string(h.SizeReg) + " bytes; layout " +
                    layout.name + " has " + std::to_string(layout.size);
    have_layout_ = false;
    marks_.clear();
    return State();
  }
  layout_ = std::move(layout);
  layout_error_.clear();
  have_layout_ = true;
  // The size every later read uses: CollectMarks, Rows, Dump and Edit all step by it. It must be
  // set before the marks are collected.
  size_reg_ = SizeBroken(h) ? layout_.size : h.SizeReg;
  if (!CollectMarks(&error)) return Failure(error);
  return State();
}

std::string Session::SetView(bool deleted, bool salvage) {
  if (!opened_.file) return Failure("no file is open");
  deleted_ = deleted;
  // Salvage cannot be switched off for a file with faults: asking for false there still gives
  // true.
  salvage_ = salvage || !opened_.report.sound();
  std::string error;
  // Without a layout there is no record size to read by, so the two flags are only kept, and the
  // next SetLayout that succeeds collects the marks with them.
  if (have_layout_ && !CollectMarks(&error)) return Failure(error);
  return State();
}

// Reads the records once and keeps a mark for each, not its bytes; Rows() fetches the bytes of the
// few it shows. It must run again after any change to the file, the layout's size or the view's
// flags, since marks_ is what rows are numbered by.
bool Session::CollectMarks(std::string* error) {
  marks_.clear();
  salvaged_ = {};
  salvage_notes_.clear();
  // A damaged header can hold a negative count. The total only feeds the progress report, so zero
  // will do.
  const int64_t total = std::max(0, opened_.report.header.NRegTotal);
  const tolvex_cli::Visit keep = [&](const tolvex_cli::Mark& m, const uint8_t*) {
    marks_.push_back(m);
    // The mask lets a report through once every 65,536 marks.
    if ((marks_.size() & 0xFFFF) == 0) Report("read", static_cast<int64_t>(marks_.size()), total);
    return true;
  };
  if (salvage_) {
    std::ostringstream notes;
    salvaged_ =
        tolvex_cli::Salvage(*opened_.file, opened_.report.header, size_reg_, deleted_, keep, notes);
    salvage_notes_ = notes.str();
    if (salvaged_.read_failed) {
      *error = name_ + ": read failed";
      return false;
    }
    return true;
  }
  return tolvex_cli::ReadSound(*opened_.file, opened_.report.header, deleted_, keep, error);
}

// Builds the whole answer by hand, so text that comes from the file or the user has to pass
// through JsonString or Quoted. Only numbers and fixed words are added bare; layout_source_ is one
// of the latter, being set to header, dummy or guess.
std::string Session::State() const {
  const Header& h = opened_.report.header;
  std::string o = "{\"ok\":true,\"name\":" + JsonString(name_);
  o += ",\"header\":{\"signature\":" + Quoted(h.NBD, sizeof h.NBD);
  o += ",\"version\":\"" + std::to_string(h.VerHi) + "." + std::to_string(h.VerLow) + "\"";
  o += ",\"program\":" + Quoted(h.MyHeader.ProgName, sizeof h.MyHeader.ProgName);
  o += ",\"program_version\":\"" + std::to_string(h.MyHeader.VerHi) + "." +
       std::to_string(h.MyHeader.VerLow) + "\"";
  o += ",\"records\":" + std::to_string(h.NRegistros);
  o += ",\"slots\":" + std::to_string(h.NRegTotal);
  o += ",\"record_size\":" + std::to_string(h.SizeReg);
  o += ",\"length\":" + std::to_string(opened_.report.length) + "}";
  o += ",\"check\":{\"sound\":" + std::string(opened_.report.sound() ? "true" : "false");
  // Counts all the faults, while the list below stops at kListed: 100 violations held and 5
  // unlisted give 105 here and 20 lines there.
  o += ",\"faults\":" + std::to_string(opened_.report.violations.size() + opened_.report.unlisted);
  o += ",\"violations\":[";
  for (size_t i = 0; i < opened_.report.violations.size() && i < kListed; ++i) {
    if (i > 0) o += ",";
    o += JsonString("entry " + std::to_string(opened_.report.violations[i].entry) + ": " +
                    opened_.report.violations[i].what);
  }
  o += "],\"notes\":[";
  for (size_t i = 0; i < opened_.report.notes.size(); ++i) {
    if (i > 0) o += ",";
    o += JsonString(opened_.report.notes[i]);
  }
  o += "],\"room\":" + std::to_string(opened_.report.reserve) + "}";
  o += ",\"journal\":{\"given\":" + std::string(journal_given_ ? "true" : "false");
  o += ",\"kind\":\"" + std::string(KindName(journal_.kind)) + "\"";
  o += ",\"records\":" + std::to_string(journal_.old.NRegistros);
  o += ",\"length\":" + std::to_string(journal_.length) + "}";
  o += ",\"layout\":{\"source\":\"" + layout_source_ +
       "\",\"declaration\":" + JsonString(declaration_) +
       ",\"error\":" + JsonString(layout_error_) + ",\"columns\":[";
  if (have_layout_) {
    for (size_t i = 0; i < layout_.columns.size(); ++i) {
      const tolvex_cli::Column& c = layout_.columns[i];
      if (i > 0) o += ",";
      o += "{\"name\":" + JsonString(c.name) + ",\"kind\":\"" + KindText(c.kind) +
           "\",\"type\":" + JsonString(tolvex_cli::CTypeName(c.kind, c.size)) + "}";
    }
  }
  o += "]}";
  o += ",\"view\":{\"deleted\":" + std::string(deleted_ ? "true" : "false");
  o += ",\"salvage\":" + std::string(salvage_ ? "true" : "false");
  o += ",\"count\":" + std::to_string(marks_.size());
  o += ",\"skipped\":" + std::to_string(salvaged_.skipped);
  o += ",\"notes\":" + JsonString(salvage_notes_) + "}";
  // The same conditions Edit() tests before it changes anything; keep the two in step.
  o += ",\"editable\":" +
       std::string(opened_.report.sound() && !salvage_ && !deleted_ && have_layout_ ? "true"
                                                                                    : "false");
  return o + "}";
}

// Answers a window of marks_. The "first" sent back is the one asked for, before it is brought
// into range. Without a file or a layout the list is empty, with ok still true.
std::string Session::Rows(int64_t first, int64_t count) {
  std::string o = "{\"ok\":true,\"first\":" + std::to_string(first) + ",\"rows\":[";
  if (!opened_.file || !have_layout_) return o + "]}";
  first = std::clamp<int64_t>(first, 0, static_cast<int64_t>(marks_.size()));
  // With 10 marks, first 8 and count 5 the end is min(13, 10) = 10, so rows 8 and 9 are sent. A
  // first of 12 is clamped to 10 and gives no rows, as does a negative count.
  const int64_t end = std::min<int64_t>(first + std::max<int64_t>(count, 0), marks_.size());
  std::vector<uint8_t> rec(static_cast<size_t>(size_reg_));
  for (int64_t i = first; i < end; ++i) {
    const tolvex_cli::Mark& m = marks_[static_cast<size_t>(i)];
    if (i > first) o += ",";
    o += "{\"state\":\"" + std::string(tolvex_cli::StateName(m.state)) +
         "\",\"slot\":" + std::to_string(m.slot) + ",\"position\":" + std::to_string(m.position);
    // A record that cannot be read gets null cells and keeps its place, so the rows after it are
    // still sent under the right numbers.
    if (!tolvex::ReadRecord(*opened_.file, size_reg_, m.slot, rec.data())) {
      o += ",\"cells\":null}";
      continue;
    }
    o += ",\"cells\":[";
    std::string cell;
    for (size_t c = 0; c < layout_.columns.size(); ++c) {
      cell.clear();
      AppendCell(cell, layout_.columns[c], rec.data());
      if (c > 0) o += ",";
      o += JsonString(cell);
    }
    o += "]}";
  }
  return o + "]}";
}

tolvex_cli::DumpRequest Session::Request(tolvex_cli::Format format,
                                         tolvex_cli::Dialect dialect) const {
  tolvex_cli::DumpRequest r;
  r.format = format;
  r.dialect = dialect;
  // The table is named as the tool names it: the file's name without its extension.
  const std::string stem = std::filesystem::path(name_).stem().string();
  r.table = stem.empty() ? "records" : stem;
  // These views can mix live records with others, so the dump is asked to tell them apart.
  r.marks = salvage_ || deleted_;
  r.header = opened_.report.header;
  r.layout = layout_;
  return r;
}

// Reads the file again with the same reader and flags CollectMarks used, so the dump holds the
// records of the current view. `out` receives either the dump or the reason for having none.
bool Session::Dump(const std::string& format, const std::string& dialect, std::string* out,
                   const std::vector<std::string>& csv_options) {
  out->clear();
  if (!opened_.file || !have_layout_) {
    *out = "no layout to read the records with";
    return false;
  }
  tolvex_cli::Format f;
  if (format == "csv") {
    f = tolvex_cli::Format::kCsv;
  } else if (format == "json") {
    f = tolvex_cli::Format::kJson;
  } else if (format == "ndjson") {
    f = tolvex_cli::Format::kNdjson;
  } else if (format == "sql") {
    f = tolvex_cli::Format::kSql;
  } else if (format == "hex") {
    f = tolvex_cli::Format::kHex;
  } else {
    *out = "no format " + format;
    return false;
  }
  // Any word other than postgresql means SQLite; Schema() chooses the same way.
  const tolvex_cli::Dialect d =
      dialect == "postgresql" ? tolvex_cli::Dialect::kPostgresql : tolvex_cli::Dialect::kSqlite;
  tolvex_cli::DumpRequest request = Request(f, d);
  std::string error;
  // The CSV words are parsed for every format, so that one given with another format is refused
  // below and not silently dropped.
  if (!CsvOptions(csv_options, &request.csv, &error)) {
    *out = error;
    return false;
  }
  if (f != tolvex_cli::Format::kCsv && !request.csv.first_given.empty()) {
    *out = request.csv.first_given + " goes with --format csv";
    return false;
  }
  // The stream writes straight into *out, so a failure later on assigns the reason over whatever
  // part of the dump is already there.
  StringStream stream(*out);
  tolvex_cli::Sink sink(stream);
  std::unique_ptr<tolvex_cli::Writer> writer = tolvex_cli::MakeWriter(request, sink);
  writer->Begin();
  int64_t done = 0;
  const int64_t total = static_cast<int64_t>(marks_.size());
  const tolvex_cli::Visit visit = [&](const tolvex_cli::Mark& m, const uint8_t* rec) {
    writer->Record(m, rec);
    // One report for every 16,384 records.
    if ((++done & 0x3FFF) == 0) Report("dump", done, total);
    // False ends the reading early. That alone does not tell why, so the writer's failure is
    // looked at again once the reader returns.
    return writer->failure().empty() && sink.Step();
  };
  if (salvage_) {
    // CollectMarks has already kept these notes for State(), so the second reading's are dropped.
    std::ostringstream ignored;
    if (tolvex_cli::Salvage(*opened_.file, opened_.report.header, size_reg_, deleted_, visit,
                            ignored)
            .read_failed) {
      *out = name_ + ": read failed";
      return false;
    }
  } else if (!tolvex_cli::ReadSound(*opened_.file, opened_.report.header, deleted_, visit,
                                    &error)) {
    *out = name_ + ": " + error;
    return false;
  }
  if (!writer->failure().empty()) {
    // A character the encoding lacks, say: no dump, and the reason.
    *out = writer->failure();
    return false;
  }
  writer->End();
  // Comes after End(), so that what End() writes also reaches the stream.
  sink.Flush();
  return true;
}

// Plain text, not JSON, and empty when there is no layout. It needs only the header and layout in
// memory and reads no records.
std::string Session::Schema(const std::string& dialect) {
  if (!have_layout_) return "";
  return tolvex_cli::SchemaText(
      Request(tolvex_cli::Format::kSql, dialect == "postgresql" ? tolvex_cli::Dialect::kPostgresql
                                                                : tolvex_cli::Dialect::kSqlite));
}

// Makes one change inside one engine transaction, then reads the file afresh so that the report,
// journal and marks match the new bytes. "set" uses `column` and `text`; "insert" and "delete"
// ignore both. The checks before the file is closed leave the session as it was.
std::string Session::Edit(const std::string& op, int64_t position, int column,
                          const std::string& text) {
  if (!opened_.file) return Failure("no file is open");
  if (!opened_.report.sound() || salvage_ || deleted_ || !have_layout_) {
    return Failure("only the live records of a sound file read with a layout can be changed");
  }
  // Tested before the cast below, which would turn a larger position into some other record's.
  if (position < 0 || position > INT32_MAX) return Failure("no record at that position");
  const auto pos = static_cast<int32_t>(position);
  // Filled with zeros, which is what an insert stores; "set" reads the existing record over them.
  std::vector<uint8_t> rec(static_cast<size_t>(size_reg_), 0);
  std::string refused;
  if (op == "set") {
    if (column < 0 || static_cast<size_t>(column) >= layout_.columns.size()) {
      return Failure("no such column");
    }
  } else if (op != "insert" && op != "delete") {
    return Failure("no edit " + op);
  }
  opened_.file.reset();  // the engine reads the file itself
  Tolvex db(&fs_);
  if (db.AbrirReg(name_.c_str(), size_reg_, tolvex::OpenMode::kExisting) != 0) {
    const std::string why = TolvexErrorText(db.lError);
    std::string error;
    // The view was closed for the engine, so it has to be opened again even here. Its own error is
    // dropped in favour of the engine's reason.
    Reopen(&error);
    return Failure("the engine cannot open " + name_ + ": " + why);
  }
  int status = db.Begin();
  if (status == 0) {
    if (op == "set") {
      // The whole record is read, one column is encoded into it and all of it is written back, so
      // the other columns keep their bytes.
      status = db.LeeReg(rec.data(), pos);
      if (status == 0 && !tolvex_cli::EncodeValue(layout_.columns[static_cast<size_t>(column)],
                                                  text, rec.data(), &refused)) {
        // Set here so that the reason is taken from `refused`; -2 below stands for a position past
        // the end, and other failures take the engine's text.
        status = -1;
      }
      if (status == 0) status = db.EscribeReg(rec.data(), pos);
    } else if (op == "insert") {
      const int32_t n = db.Registros();
      // With 3 records, position 1 calls InsReg(rec, 1, 0), position 3 is the end and calls
      // InsReg(rec, 2, 1), and position 4 is refused with -2. In an empty file position 0 calls
      // InsReg(rec, 0, 0), as there is no last record to name.
      status = pos > n             ? -2
               : n > 0 && pos == n ? db.InsReg(rec.data(), n - 1, 1)
                                   : db.InsReg(rec.data(), pos, 0);
    } else {
      status = db.DelReg(pos);
    }
  }
  std::string failure;
  if (status != 0) {
    failure = status == -1   ? refused
              : status == -2 ? "no record at that position"
                             : TolvexErrorText(db.lError);
    db.Rollback();
  } else if (db.Commit() != 0) {
    failure = TolvexErrorText(db.lError);
  }
  // Close runs whatever happened before, but its error is told only when there is no earlier one,
  // so the first cause is kept.
  if (db.Close() != 0 && failure.empty()) failure = TolvexErrorText(db.lError);
  std::string error;
  if (!Reopen(&error)) return Failure(error);
  // An insert or a delete shifts the positions after it, so the old marks no longer fit.
  if (!CollectMarks(&error)) return Failure(error);
  if (!failure.empty()) {
    std::string o = State();
    // Index 1 is just after the opening brace, so the answer reads {"refused":"...","ok":true,...
    // and still carries the full state.
    o.insert(1, "\"refused\":" + JsonString(failure) + ",");
    return o;
  }
  return State();
}

}  // namespace tolvex_web
