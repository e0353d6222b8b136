// load: appends records read as CSV or JSON to a file, through the engine.
//
// All input is read, checked and encoded before the file is touched, into a
// spool of finished records beside the file (so memory stays bounded and a
// full disk shows before the first write); input with any fault appends
// nothing and creates nothing. An existing file is checked read-only first:
// inserting into a damaged index would spread the damage. Every append goes
// through one AppendRegs call, one operation of the engine: every record or,
// on any failure (a full disk, the file size limit, a kill), none, the file
// byte for byte as before. A file made by --create is removed again when the
// load fails, so --create either makes the whole file or none.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "command.h"
#include "commands.h"
#include "cp850.h"
#include "csv.h"
#include "csv_columns.h"
#include "csv_encoding.h"
#include "csv_input.h"
#include "format/format.h"
#include "formats.h"
#include "inspect/check.h"
#include "json_read.h"
#include "progress.h"
#include "record.h"
#include "values.h"

namespace tolvex_cli {
namespace {

constexpr std::string_view kLoadHelp =
    "Usage: tolvex load [--layout L] [--format csv|json|ndjson] [--create]\n"
    "                   [--program NAME] [--durable] [--undelete]\n"
    "                   [--include-unnamed] [CSV OPTIONS]\n"
    "                   FILE [INPUT|-]\n"
    "Appends the records of INPUT (standard input when left out or '-') to FILE.\n"
    "  CSV: UTF-8 (or UTF-16 with a byte order mark); a header row is matched by\n"
    "       name, without case or surrounding blanks, in any order; without one,\n"
    "       the columns are in the layout's order. A first row that names a\n"
    "       column, or holds texts where the layout has numbers, is taken as a\n"
    "       header row; a column it lacks, or a name the layout has no column for,\n"
    "       is an error. Numbers may have blanks around them, and 1.0 is a whole\n"
    "       number; an empty cell is '' for a text\n"
    "  --header, --no-header   the first row is (is not) a header row\n"
    "  --delimiter C       fields separated by C ('tab' for a tab); by default a\n"
    "                      tab or ';' when the first row splits there into the\n"
    "                      layout's fields or a header row, else ','\n"
    "  --decimal-comma     numbers as 0,5 and 1.234,56 (1234.56); in a ';' file\n"
    "                      the cells tell without it, and mixed marks are faults\n"
    "  --encoding E        the input's code page: utf-8 (default), cp1252\n"
    "                      (Windows), latin1 (ISO 8859-1) or cp850 (DOS)\n"
    "  --ignore-extra      columns the layout lacks are passed over, not refused\n"
    "  --empty-as-zero     an empty cell where a number goes is 0, and where\n"
    "                      bytes go all zeros, not an error\n"
    "  JSON: a dump document (its layout and header are used), an array of\n"
    "       objects, or one object per line; keys are member names; a fault\n"
    "       names the record (counted from 1) and its line\n"
    "  _state, from dump --deleted or --salvage: live records are loaded;\n"
    "       deleted ones, and unnamed ones (salvage could not tell whether they\n"
    "       were live), are skipped and counted on standard error; _slot is\n"
    "       passed over\n"
    "  --undelete          deleted records are loaded too, as live ones\n"
    "  --include-unnamed   unnamed records are loaded too, as live ones\n"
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

struct LoadArgs {
  std::string file;
  std::string input;  // "" or "-" for standard input
  LayoutArgs layout;
  bool format_given = false;
  Format format = Format::kCsv;  // kCsv, kJson or kNdjson when given
  bool create = false;
  bool durable = false;  // SetDurable before the file is opened
  std::string program;   // --create: the creating program's name
  bool program_given = false;
  bool program_version_given = false;  // --program NAME:HI.LOW
  int8_t program_ver_hi = 0;
  int8_t program_ver_low = 0;
  bool undelete = false;         // rows marked deleted are loaded too
  bool include_unnamed = false;  // and rows salvage could not tell live
  CsvInputArgs csv;
};

constexpr int64_t kFaultsListed = 100;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Finished records on a temporary file, written once and read back once.
class Spool {
 public:
  ~Spool() {
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(const std::string& near, std::string* error) {
    const std::string dir = std::filesystem::path(near).parent_path().string();
    for (const std::string& d :
         {dir.empty() ? std::string(".") : dir, std::filesystem::temp_directory_path().string()}) {
      std::string tmpl = d + "/.tolvex-load-XXXXXX";
      const int fd = ::mkstemp(tmpl.data());
      if (fd < 0) continue;
      ::unlink(tmpl.c_str());  // gone with the process, whatever happens
      f_ = ::fdopen(fd, "w+b");
      if (f_ != nullptr) return true;
      ::close(fd);
    }
    *error = std::string("no room for the checked records: ") + std::strerror(errno);
    return false;
  }
  bool Put(const uint8_t* rec, size_t n) {
    ++count_;
    return std::fwrite(rec, 1, n, f_) == n;
  }
  bool Finish() { return std::fflush(f_) == 0 && std::fseek(f_, 0, SEEK_SET) == 0; }
  bool Get(uint8_t* rec, size_t n) { return std::fread(rec, 1, n, f_) == n; }
  int64_t count() const { return count_; }

 private:
  FILE* f_ = nullptr;
  int64_t count_ = 0;
};

// The checks and faults of one load's input, and the records it keeps.
class Intake : public RowSink {
 public:
  Intake(Io io, Spool& spool, bool undelete, bool include_unnamed)
      : io_(io), spool_(spool), undelete_(undelete), include_unnamed_(include_unnamed) {}
  void Fault(int64_t line, const std::string& what) override {
    FaultAt("line " + std::to_string(line), what);
  }
  // `where` names the place in the input: "line 3", "line 1, record 7".
  void FaultAt(const std::string& where, const std::string& what) {
    if (++faults_ <= kFaultsListed) io_.err << where << ": " << what << "\n";
  }
  // A fault that ends the reading of the input.
  void Fatal(int64_t line, const std::string& what) override {
    Fault(line, what);
    fatal_ = true;
  }
  void FatalAt(const std::string& where, const std::string& what) {
    FaultAt(where, what);
    fatal_ = true;
  }
  bool fatal() const { return fatal_; }
  int64_t faults() const { return faults_; }
  // A record a dump marked deleted is left out unless --undelete, and one
  // salvage could not tell live (unnamed) unless --include-unnamed.
  void Keep(const std::vector<uint8_t>& rec, RowState state) override {
    if (state == RowState::kDeleted && !undelete_) {
      ++skipped_deleted_;
      return;
    }
    if (state == RowState::kUnnamed && !include_unnamed_) {
      ++skipped_unnamed_;
      return;
    }
    if (faults_ == 0 && !spool_.Put(rec.data(), rec.size())) spool_failed_ = true;
  }
  bool spool_failed() const { return spool_failed_; }
  int64_t skipped_deleted() const { return skipped_deleted_; }
  int64_t skipped_unnamed() const { return skipped_unnamed_; }

 private:
  Io io_;
  Spool& spool_;
  const bool undelete_;
  const bool include_unnamed_;
  int64_t faults_ = 0;
  bool fatal_ = false;
  bool spool_failed_ = false;
  int64_t skipped_deleted_ = 0;
  int64_t skipped_unnamed_ = 0;
};

// Where the layout comes from: --layout, a JSON dump's own, or the file.
struct LayoutSource {
  const LoadArgs& o;
  const Header* file_header;  // null when FILE does not exist yet
  Layout layout;
  bool ready = false;
  std::string said;  // which layout was taken, when not asked for
  bool Resolve(const std::string* declaration, std::string* error) {
    if (ready) return true;
    std::string note;
    if (o.layout.layout.empty() && declaration != nullptr) {
      if (!ParseDeclaration(*declaration, LayoutOptions{}, &layout, error)) {
        *error = "the input's layout: " + *error;
        return false;
      }
    } else if (!LayoutKnown(o.layout, o.file) &&
               (file_header == nullptr || !IsDummyFile(*file_header))) {
      *error = "load needs --layout: nothing says what the fields are";
      return false;
    } else if (!LayoutFor(o.layout, o.file, file_header, &layout, error, &note)) {
      return false;
    }
    said = note;
    ready = true;
    return true;
  }
};

// One record from a JSON object whose keys are member or column names, and
// the state a dump gave it (`_state`).
bool RecordFromJson(const Layout& l, const JsonValue& obj, std::vector<uint8_t>& rec,
                    RowState* state, std::string* error) {
  if (obj.type != JsonValue::kObject) {
    *error = "a record is not a JSON object";
    return false;
  }
  std::fill(rec.begin(), rec.end(), 0);
  std::vector<int> seen(l.columns.size(), 0);
  // A key names a column, or an array member whole (its first column).
  std::vector<std::string> keys;
  std::vector<std::pair<size_t, bool>> targets;
  for (size_t c = 0; c < l.columns.size(); ++c) {
    const Member& m = l.members[static_cast<size_t>(l.columns[c].member)];
    if (m.array && l.columns[c].offset == m.offset) {
      keys.push_back(m.name);
      targets.emplace_back(c, true);
    }
    keys.push_back(l.columns[c].name);
    targets.emplace_back(c, false);
  }
  auto scalar = [&](const Column& c, const JsonValue& v) {
    const bool text_like = c.kind == Kind::kText || c.kind == Kind::kBytes;
    // A whole number may be written as JSON allows: 1e2, 1.0, -1.50e1.
    if (v.type == JsonValue::kNumber && (c.kind == Kind::kInt || c.kind == Kind::kUInt)) {
      std::string digits;
      const Whole whole = JsonWholeNumber(v.text, &digits);
      if (whole == Whole::kYes) return EncodeValue(c, digits, rec.data(), error);
      *error = c.name + " " + v.text +
               (whole == Whole::kFraction ? " is not a whole number" : " is out of range");
      return false;
    }
    // Non-finite floats travel as strings.
    if (v.type == JsonValue::kString || (v.type == JsonValue::kNumber && !text_like)) {
      // A whole number may come as 1.0, as some writers give every number.
      std::string text;
      const bool empty_as_zero = false;
      return CellText(c, v.text, empty_as_zero, &text, error) &&
             EncodeValue(c, text, rec.data(), error);
    }
    *error = c.name + " needs " + (text_like ? "a string" : "a number");
    return false;
  };
  *state = RowState::kLive;
  for (const auto& [key, value] : obj.members) {
    const std::string lower = Lower(key);
    if (lower == "_state") {
      if (value.type != JsonValue::kString || !ParseRowState(value.text, state)) {
        *error = "_state is none of \"live\", \"deleted\", \"unnamed\"";
        return false;
      }
      continue;
    }
    if (lower == "_slot") continue;
    const int k = MatchName(keys, key);
    if (k == kSeveralNames) {
      *error = "'" + key + "' could be " + NamesLike(keys, key) +
               " (names differing only in case); write it as the layout does";
      return false;
    }
    if (k == kNoName) {
      *error = "'" + key + "' is no member of the layout";
      return false;
    }
    const auto [c, whole] = targets[static_cast<size_t>(k)];
    const Member& m = l.members[static_cast<size_t>(l.columns[c].member)];
    if (whole) {
      if (value.type != JsonValue::kArray || value.items.size() != static_cast<size_t>(m.count)) {
        *error = m.name + " needs an array of " + std::to_string(m.count);
        return false;
      }
      for (int32_t i = 0; i < m.count; ++i) {
        if (!scalar(l.columns[c + static_cast<size_t>(i)], value.items[static_cast<size_t>(i)])) {
          return false;
        }
        ++seen[c + static_cast<size_t>(i)];
      }
    } else {
      if (!scalar(l.columns[c], value)) return false;
      ++seen[c];
    }
  }
  for (size_t c = 0; c < l.columns.size(); ++c) {
    if (seen[c] == 0) {
      *error = l.columns[c].name + " is missing";
      return false;
    }
    if (seen[c] > 1) {
      *error = l.columns[c].name + " is given twice";
      return false;
    }
  }
  return true;
}

struct JsonHeader {
  bool present = false;
  YourHeader my{};
};

bool HexInto(const JsonValue& v, void* out, size_t n) {
  if (v.type != JsonValue::kString || v.text.size() != 2 * n) return false;
  std::vector<uint8_t> bytes(n);
  Column c{"", Kind::kBytes, 0, static_cast<int32_t>(n), 0};
  std::string error;
  if (!EncodeValue(c, v.text, bytes.data(), &error)) return false;
  std::memcpy(out, bytes.data(), n);
  return true;
}

// The creating program's header out of a dump's "header".
bool ProgramHeaderFromJson(const JsonValue& h, JsonHeader* out, std::string* error) {
  const JsonValue* my = nullptr;
  for (const auto& [k, v] : h.members) {
    if (k == "MyHeader") my = &v;
  }
  if (my == nullptr || my->type != JsonValue::kObject) return true;  // nothing to take
  YourHeader y{};
  bool named = false;
  for (const auto& [k, v] : my->members) {
    if (k == "ProgName_bytes") {
      if (!HexInto(v, y.ProgName, sizeof y.ProgName)) {
        *error = "header: ProgName_bytes needs 30 hex digits";
        return false;
      }
      named = true;
    } else if (k == "ProgName" && !named && v.type == JsonValue::kString) {
      const std::string b = cp850::FromUtf8(v.text);
      std::memcpy(y.ProgName, b.data(), std::min(b.size(), sizeof y.ProgName));
    } else if (k == "VerHi" || k == "VerLow") {
      int8_t& dst = k == "VerHi" ? y.VerHi : y.VerLow;
      Column c{k, Kind::kInt, 0, 1, 0};
      uint8_t b = 0;
      if (v.type != JsonValue::kNumber || !EncodeValue(c, v.text, &b, error)) {
        *error = "header: MyHeader " + k + " needs a number from -128 to 127";
        return false;
      }
      dst = static_cast<int8_t>(b);
    } else if (k == "Other") {
      if (!HexInto(v, y.Other, sizeof y.Other)) {
        *error = "header: Other needs 400 hex digits";
        return false;
      }
    }
  }
  out->present = true;
  out->my = y;
  return true;
}

void ReadJson(std::istream& in, LayoutSource& src, Intake& intake, JsonHeader* header) {
  JsonReader r(in);
  std::string error;
  std::vector<uint8_t> rec;
  // Records are counted from 1 and named with the line they start on, so a
  // fault in a one-line array still points at its element.
  int64_t records = 0;
  int64_t record_line = 0;
  bool in_record = false;
  const auto where = [&] {
    return "line " + std::to_string(in_record ? record_line : r.line()) +
           (in_record ? ", record " + std::to_string(records) : std::string());
  };
  auto fail = [&](const std::string& e) { intake.FatalAt(where(), e); };
  // A fault of the JSON itself is placed where the reader found it.
  const auto syntax = [&](const std::string& e) {
    intake.FatalAt(
        r.ErrorPlace() + (in_record ? ", record " + std::to_string(records) : std::string()), e);
  };
  // Notes where the next record starts.
  auto next_record = [&] {
    r.PeekToken();
    ++records;
    record_line = r.line();
    in_record = true;
  };
  // Takes one record object; false only when the input cannot go on.
  auto take = [&](const JsonValue& v) {
    in_record = false;
    if (!src.Resolve(nullptr, &error)) {
      fail(error);
      return false;
    }
    in_record = true;
    rec.resize(static_cast<size_t>(src.layout.size));
    RowState state = RowState::kLive;
    if (!RecordFromJson(src.layout, v, rec, &state, &error)) {
      intake.FaultAt(where(), error);
    } else {
      intake.Keep(rec, state);
    }
    in_record = false;
    return true;
  };
  auto records_array = [&] {
    if (!r.Expect('[', &error)) return syntax(error);
    if (r.PeekToken() == ']') return r.Take();
    for (;;) {
      JsonValue v;
      next_record();
      if (!r.Value(&v, &error)) return syntax(error);
      if (!take(v)) return;
      const int c = r.PeekToken();
      const std::string place = r.Place();
      r.Take();
      if (c == ']') return;
      if (c != ',') {
        in_record = false;
        return intake.FatalAt(place, "expected ',' or ']' between records");
      }
    }
  };
  const int c = r.PeekToken();
  if (c == '[') return records_array();
  if (c != '{') return fail("the input is neither a JSON object nor an array");
  const int64_t first_line = r.line();
  r.Take();
  // A dump document has header, layout and records; any other object is the
  // first record of one object per line.
  bool first = true;
  std::string key;
  for (;;) {
    const int n = r.PeekToken();
    if (n == '}') {
      r.Take();
      break;
    }
    if (!first && !r.Expect(',', &error)) return syntax(error);
    if (!r.String(&key, &error)) return syntax(error);
    if (first && key != "header" && key != "layout" && key != "records") {
      JsonValue v;
      records = 1;
      record_line = first_line;
      in_record = true;
      if (!r.ObjectRest(&v, &key, &error)) return syntax(error);
      if (!take(v)) return;
      // The other objects, one after another.
      while (r.PeekToken() >= 0) {
        next_record();
        if (!r.Value(&v, &error)) return syntax(error);
        if (!take(v)) return;
      }
      return;
    }
    first = false;
    if (!r.Expect(':', &error)) return syntax(error);
    if (key == "records") {
      records_array();
      if (intake.fatal()) return;
      continue;
    }
    JsonValue v;
    if (!r.Value(&v, &error)) return syntax(error);
    if (key == "layout") {
      if (v.type != JsonValue::kString) return fail("layout needs a C declaration as a string");
      if (!src.Resolve(&v.text, &error)) return fail(error);
    } else if (key == "header") {
      if (!ProgramHeaderFromJson(v, header, &error)) return fail(error);
    }
  }
  if (r.PeekToken() >= 0) intake.FatalAt(r.Place(), "more input after the JSON document");
}

// A file that exists must be sound and of the layout's record size. It was
// checked as the next open will leave it, the open of this load: that open
// undoes or finishes an operation a dead process left and cuts room grown
// ahead (said on stderr by the check), so neither is a fault here. A file
// the engine holds open is refused by that open as in use.
int CheckTarget(const std::string& path, const Opened& target, const Layout& l, Io io) {
  if (!target.sound()) {
    io.err << "tolvex: " << path << " is damaged; nothing appended ('tolvex check " << path
           << "' lists its faults)\n";
    return kExitFault;
  }
  if (target.header().SizeReg != l.size) {
    io.err << "tolvex: " << path << " holds records of " << target.header().SizeReg
           << " bytes; layout " << l.name << " has " << l.size << "\n";
    return kExitFault;
  }
  return kExitOk;
}

// Whether the first row of a CSV input is the console program's record, or
// a header row naming its fields: then --layout dummy is what was meant.
bool FitsDummy(std::istream& in) {
  CsvReader reader(in);
  const Layout& dummy = DummyLayout();
  reader.set_delimiter(RecogniseDelimiter(dummy, reader.FirstLine(), false, false));
  std::vector<std::string> fields;
  int64_t line = 0;
  std::string error, text;
  if (reader.Next(&fields, &line, &error) != CsvReader::Result::kRecord ||
      fields.size() != dummy.columns.size()) {
    return false;
  }
  if (LooksLikeHeader(dummy, fields, false)) {
    std::vector<std::string> faults;
    MapHeader(dummy, fields, false, &faults);
    return faults.empty();
  }
  std::vector<uint8_t> rec(static_cast<size_t>(dummy.size));
  for (size_t f = 0; f < fields.size(); ++f) {
    const Column& c = dummy.columns[f];
    if (!CellText(c, fields[f], false, &text, &error) ||
        !EncodeValue(c, text, rec.data(), &error)) {
      return false;
    }
  }
  return true;
}

constexpr const char* kDummyHint =
    "; its columns fit the console program's record: --layout dummy reads them so";

int Load(const LoadArgs& o, Io io) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool exists = fs::exists(o.file, ec);
  if (fs::is_directory(o.file, ec)) {
    io.err << "tolvex: " << o.file << " is a folder; load appends to a data file (FILE), "
           << "reading INPUT\n";
    return kExitUnreadable;
  }
  if (o.create && exists) {
    io.err << "tolvex: " << o.file << " exists; --create makes a new file (without it, load "
           << "appends)\n";
    return kExitFault;
  }
  if (!o.create && !exists) {
    io.err << "tolvex: " << o.file << ": no such file; --create makes it\n";
    return kExitUnreadable;
  }
  Opened target;
  if (exists && OpenAndCheck(o.file, io, &target) != kExitOk) return kExitUnreadable;
  const bool have_header = exists && target.report.length >= tolvex::kHeaderSize;
  const Header file_header = target.header();
  target.file.reset();  // the engine opens it again, with its lock

  // The input, from a file or standard input.
  std::ifstream input_file;
  std::istream* in = &io.in;
  if (!o.input.empty() && o.input != "-") {
    // A folder opens like a file and then reads as nothing at all.
    if (fs::is_directory(o.input, ec)) {
      io.err << "tolvex: " << o.input << " is a folder; INPUT is one CSV or JSON file\n";
      return kExitUnreadable;
    }
    input_file.open(o.input, std::ios::binary);
    if (!input_file) {
      io.err << "tolvex: " << o.input << ": " << std::strerror(errno) << "\n";
      return kExitUnreadable;
    }
    in = &input_file;
  }
  // As UTF-8: the code page --encoding names, or UTF-16 by its byte order
  // mark.
  DecodedInput decoded(*in, o.csv.encoding, !o.csv.encoding_given);
  in = &decoded.stream();
  Format format = o.format;
  if (format != Format::kCsv || !o.format_given) {
    // A UTF-8 byte order mark may lead JSON, which a reader may ignore (RFC
    // 8259); a partial one is left for the reader to refuse.
    const std::string_view bom = "\xEF\xBB\xBF";
    size_t matched = 0;
    while (matched < bom.size() && in->peek() == static_cast<unsigned char>(bom[matched])) {
      in->get();
      ++matched;
    }
    if (matched < bom.size()) {
      while (matched-- > 0) in->unget();
    }
  }
  if (!o.format_given) {
    // JSON starts with '{' or '['; anything else is taken as CSV.
    int c = in->peek();
    while (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      in->get();
      c = in->peek();
    }
    format = c == '{' || c == '[' ? Format::kJson : Format::kCsv;
  }
  if (format != Format::kCsv && (o.csv.encoding_given || o.csv.decimal_comma)) {
    io.err << "tolvex: " << (o.csv.encoding_given ? "--encoding" : "--decimal-comma")
           << " is for CSV input; JSON is UTF-8 with decimal points\n";
    return kExitUnreadable;
  }

  Spool spool;
  std::string error;
  if (!spool.Open(o.file, &error)) {
    io.err << "tolvex: " << error << "; nothing appended\n";
    return kExitFault;
  }
  LayoutSource src{o, have_header ? &file_header : nullptr, {}, false, {}};
  Intake intake(io, spool, o.undelete, o.include_unnamed);
  JsonHeader json_header;
  // CSV carries no layout of its own: without one there is nothing to read.
  if (format == Format::kCsv && !src.Resolve(nullptr, &error)) {
    // Only where records of its size may go.
    const bool may_be_dummy = !have_header || file_header.SizeReg == DummyLayout().size;
    io.err << "tolvex: " << error << (may_be_dummy && FitsDummy(*in) ? kDummyHint : "") << "\n";
    return kExitUnreadable;
  }
  if (format == Format::kCsv) {
    ReadCsvRows(o.csv, *in, src.layout, intake);
    if (decoded.failed()) intake.Fatal(1, "the input could not be read");
  } else {
    ReadJson(*in, src, intake, &json_header);
  }
  if (intake.faults() > 0) {
    if (intake.faults() > kFaultsListed) {
      io.err << "... and " << intake.faults() - kFaultsListed << " more\n";
    }
    io.err << "tolvex: nothing appended: " << intake.faults()
           << (intake.faults() == 1 ? " fault" : " faults") << " in the input\n";
    return kExitFault;
  }
  if (!src.Resolve(nullptr, &error)) {
    io.err << "tolvex: " << error << "\n";
    return kExitUnreadable;
  }
  if (const int64_t n = intake.skipped_deleted(); n > 0) {
    io.err << "tolvex: skipped " << n << (n == 1 ? " record" : " records")
           << " marked deleted (_state); --undelete loads them too\n";
  }
  if (const int64_t n = intake.skipped_unnamed(); n > 0) {
    io.err << "tolvex: skipped " << n << (n == 1 ? " record" : " records")
           << " marked unnamed (_state: salvage could not tell whether "
           << (n == 1 ? "it was" : "they were") << " live); --include-unnamed loads them too\n";
  }
  if (intake.spool_failed() || !spool.Finish()) {
    io.err << "tolvex: no room for the checked records (" << std::strerror(errno)
           << "); nothing appended\n";
    return kExitFault;
  }
  const Layout& layout = src.layout;
  if (!src.said.empty()) io.err << "tolvex: " << src.said << "\n";
  if (exists) {
    if (const int st = CheckTarget(o.file, target, layout, io); st != kExitOk) return st;
  }

  std::unique_ptr<Tolvex> engine =
      io.fs != nullptr ? std::make_unique<Tolvex>(io.fs) : std::make_unique<Tolvex>();
  Tolvex& db = *engine;
  db.MyHeader = YourHeader{};
  if (json_header.present) {
    db.MyHeader = json_header.my;
  } else if (o.layout.layout == "dummy" ||
             (layout.Declaration() == DummyLayout().Declaration() && !o.program_given)) {
    db.MyHeader = DummyProgramHeader();
  }
  if (o.program_given) {
    const std::string name = cp850::FromUtf8(o.program);
    if (name.size() > sizeof db.MyHeader.ProgName) {
      io.err << "tolvex: --program " << o.program << " is " << name.size()
             << " bytes in code page 850; at most 15 fit\n";
      return kExitUnreadable;
    }
    std::memset(db.MyHeader.ProgName, 0, sizeof db.MyHeader.ProgName);
    std::memcpy(db.MyHeader.ProgName, name.data(), name.size());
    if (o.program_version_given) {
      db.MyHeader.VerHi = o.program_ver_hi;
      db.MyHeader.VerLow = o.program_ver_low;
    }
  }
  // Durable: the file (a new one's creation included) and the load reach the
  // disk before the command returns.
  db.SetDurable(o.durable);
  if (db.AbrirReg(o.file.c_str(), layout.size) != 0) {
    io.err << "tolvex: " << EngineFailure(db, o.file) << "; nothing appended\n";
    return kExitFault;
  }
  const int64_t total = spool.count();
  if (total > INT32_MAX - int64_t{db.Registros()}) {
    io.err << "tolvex: " << o.file << " holds " << db.Registros() << " records; " << total
           << " more would pass the format's limit of " << INT32_MAX << "; nothing appended\n";
    db.CerrarReg();
    if (o.create) fs::remove(o.file, ec);
    return kExitFault;
  }
  Progress progress("loading " + o.file);
  const auto size = static_cast<size_t>(layout.size);
  int64_t given = 0;
  bool spool_read_failed = false;
  // One operation of the engine: every record goes in, or none does (the
  // file byte for byte as before, also on a full disk or a kill).
  const int status = db.AppendRegs(static_cast<int32_t>(total), [&](void* record) {
    if (!spool.Get(static_cast<uint8_t*>(record), size)) {
      spool_read_failed = true;
      return false;
    }
    if ((++given & 0xFFF) == 0) progress.Update(given, total);
    return true;
  });
  if (status != 0) {
    if (spool_read_failed) {
      io.err << "tolvex: the checked records could not be read back\n";
    } else {
      io.err << "tolvex: " << EngineFailure(db, o.file) << "\n";
    }
    db.CerrarReg();
    if (o.create) {
      fs::remove(o.file, ec);
      io.err << "tolvex: " << o.file << " was not made\n";
    } else {
      io.err << "tolvex: nothing appended; " << o.file << " is as it was\n";
    }
    return kExitFault;
  }
  // The close syncs what was written; until it has, the records may be in
  // memory only, so a failed close is a failed load.
  const int32_t held = db.Registros();
  if (db.Close() != 0) {
    io.err << "tolvex: closing " << EngineFailure(db, o.file) << "; the " << total
           << (total == 1 ? " record" : " records") << " appended may not be on the disk\n";
    return kExitFault;
  }
  io.out << "appended " << total << (total == 1 ? " record" : " records") << " to " << o.file
         << "; it holds " << held << "\n";
  return FinishOut(io, kExitOk);
}

// --program NAME or NAME:3.1, which names the program's version too; a ':'
// followed by anything else is part of the name.
bool ParseProgram(const std::string& value, LoadArgs* o, std::string* error) {
  o->program = value;
  o->program_given = true;
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) return true;
  int hi = 0, low = 0;
  const char* const end = value.data() + value.size();
  const auto [p, ec] = std::from_chars(value.data() + colon + 1, end, hi);
  bool ok = ec == std::errc() && p != value.data() + colon + 1;
  if (ok && p != end) {
    const auto [q, ec2] = *p == '.' ? std::from_chars(p + 1, end, low)
                                    : std::from_chars_result{p, std::errc::invalid_argument};
    ok = ec2 == std::errc() && q == end && q != p + 1;
  }
  if (!ok) return true;
  if (hi < 0 || hi > 127 || low < 0 || low > 127) {
    *error = "--program " + value + ": a version is two numbers of 0 to 127 (NAME:3.1)";
    return false;
  }
  o->program = value.substr(0, colon);
  o->program_version_given = true;
  o->program_ver_hi = static_cast<int8_t>(hi);
  o->program_ver_low = static_cast<int8_t>(low);
  return true;
}

class LoadCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    a_.layout.Declare(set);
    set.Value("--format", [this](const std::string& value, std::string* error) {
      // CSV as a spreadsheet's menu says it, or csv.
      const std::string name = LowerCase(value);
      if (!OneOf("--format", name, {"csv", "json", "ndjson"}, error)) return false;
      a_.format = FormatNamed(name);
      a_.format_given = true;
      return true;
    });
    set.Flag("--create", &a_.create);
    set.Value("--program", [this](const std::string& value, std::string* error) {
      return ParseProgram(value, &a_, error);
    });
    set.Flag("--durable", &a_.durable);
    a_.csv.Declare(set);
    set.Flag("--undelete", &a_.undelete);
    set.Flag("--include-unnamed", &a_.include_unnamed);
  }
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    if (operands.size() > 2) {
      *error = "load takes FILE and at most one INPUT";
      return false;
    }
    if (operands.empty()) {
      *error = "no FILE given";
      return false;
    }
    a_.file = operands[0];
    if (operands.size() > 1) a_.input = operands[1];
    return true;
  }
  int Run(Io io) override { return Load(a_, io); }
  std::string Help() const override {
    return std::string(kLoadHelp) + "\n" + std::string(kLayoutHelp);
  }

 private:
  LoadArgs a_;
};

}  // namespace

std::unique_ptr<Command> MakeLoadCommand() { return std::make_unique<LoadCommand>(); }

}  // namespace tolvex_cli
