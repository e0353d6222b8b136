// The writers of the dump's formats.
#include "formats.h"

#include <cerrno>
#include <map>

#include "csv_writer.h"
#include "json.h"
#include "sql_names.h"
#include "values.h"

namespace tolvex_cli {
namespace {

void AppendInt(std::string& out, int64_t v) { out += std::to_string(v); }

class HexWriter : public Writer {
 public:
  // Keeps references to the request and to the sink's own buffer, so both must outlive the writer.
  // Records are only appended there; handing the buffer to the stream is the sink's part, done by
  // Step or Flush.
  HexWriter(const DumpRequest& s, Sink& sink) : request_(s), out_(sink.buf()) {}
  void Record(const Mark& m, const uint8_t* rec) override {
    // A live record salvage told by the header's counts has no position.
    if (m.state == State::kLive && m.position >= 0) {
      AppendInt(out_, m.position);
    } else {
      out_ += StateName(m.state);
      out_ += " slot ";
      AppendInt(out_, m.slot);
    }
    out_ += ':';
    // Reads layout.size bytes from rec, which must hold at least that many. One byte goes to
    // AppendHex at a time so that a blank stands before each pair of digits.
    for (int32_t i = 0; i < request_.layout.size; ++i) {
      out_ += ' ';
      AppendHex(out_, rec + i, 1);
    }
    out_ += '\n';
  }

 private:
  const DumpRequest& request_;
  std::string& out_;
};

// Writes one element: c.offset counts from the start of the record, so the elements of an array
// come as columns of their own. Text passes through a separate string because JsonString takes the
// whole value and adds the quotes.
void JsonScalar(std::string& out, const Column& c, const uint8_t* rec) {
  if (c.kind == Kind::kText) {
    std::string text;
    AppendText(text, rec + c.offset, c.size);
    out += JsonString(text);
  } else if (c.kind == Kind::kBytes) {
    out += '"';
    AppendHex(out, rec + c.offset, c.size);
    out += '"';
  } else if (!IsFinite(c, rec)) {
    // JSON has no NaN or infinity; the string form loads back.
    out += '"';
    AppendNumber(out, c, rec);
    out += '"';
  } else {
    AppendNumber(out, c, rec);
  }
}

// One record as a JSON object on one line; arrays of a member as arrays.
void JsonRecord(std::string& out, const DumpRequest& request, const Mark& m, const uint8_t* rec) {
  out += '{';
  if (request.marks) {
    out += "\"_state\": \"";
    out += StateName(m.state);
    out += "\", \"_slot\": ";
    AppendInt(out, m.slot);
    out += ", ";
  }
  const Layout& l = request.layout;
  // Walks l.columns in step with the members: a padding member has no column and every other
  // member has one for each element. With members a, a padding, and b[3], a takes column 0 and b
  // takes columns 1 to 3; were padding counted, each later value would come from the wrong column.
  size_t col = 0;
  bool first = true;
  for (const Member& mem : l.members) {
    if (mem.padding) continue;
    if (!first) out += ", ";
    first = false;
    out += JsonString(mem.name);
    out += ": ";
    // Tested by mem.array and not by the count, so an array of one element still comes out as [5]
    // and not as 5.
    if (mem.array) out += '[';
    for (int32_t i = 0; i < mem.count; ++i, ++col) {
      if (i > 0) out += ", ";
      JsonScalar(out, l.columns[col], rec);
    }
    if (mem.array) out += ']';
  }
  out += '}';
}

std::string HexOf(const void* p, size_t n) {
  std::string out;
  AppendHex(out, static_cast<const uint8_t*>(p), static_cast<int32_t>(n));
  return out;
}

std::string TextOf(const char* p, size_t width) {
  std::string out;
  AppendText(out, reinterpret_cast<const uint8_t*>(p), static_cast<int32_t>(width));
  return out;
}

class JsonWriter : public Writer {
 public:
  JsonWriter(const DumpRequest& s, Sink& sink) : request_(s), out_(sink.buf()) {}
  void Begin() override {
    const Header& h = request_.header;
    const YourHeader& y = h.MyHeader;
    // ProgName goes out twice, as readable text and as the hex of its full width, since the text
    // ends at its NUL and what lies behind it would be lost. The string ends inside the open
    // "records" array, which End closes.
    out_ +=
        "{\"header\": {\"NBD\": " + JsonString(TextOf(h.NBD, sizeof h.NBD)) +
        ", \"Eof_Code\": " + std::to_string(h.Eof_Code) +
        ", \"VerHi\": " + std::to_string(h.VerHi) + ", \"VerLow\": " + std::to_string(h.VerLow) +
        ",\n  \"MyHeader\": {\"ProgName\": " + JsonString(TextOf(y.ProgName, sizeof y.ProgName)) +
        ", \"ProgName_bytes\": \"" + HexOf(y.ProgName, sizeof y.ProgName) +
        "\", \"VerHi\": " + std::to_string(y.VerHi) + ", \"VerLow\": " + std::to_string(y.VerLow) +
        ",\n    \"Other\": \"" + HexOf(y.Other, sizeof y.Other) +
        "\"},\n  \"NRegistros\": " + std::to_string(h.NRegistros) +
        ", \"NRegTotal\": " + std::to_string(h.NRegTotal) +
        ", \"SizeReg\": " + std::to_string(h.SizeReg) +
        "},\n\"layout\": " + JsonString(request_.layout.Declaration()) + ",\n\"records\": [";
  }
  void Record(const Mark& m, const uint8_t* rec) override {
    // The separator goes before a record, not after it, since the writer can't tell which record
    // is the last. A dump of no records ends as "records": []}.
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    JsonRecord(out_, request_, m, rec);
  }
  void End() override { out_ += first_ ? "]}\n" : "\n]}\n"; }

 private:
  const DumpRequest& request_;
  std::string& out_;
  bool first_ = true;
};

class NdjsonWriter : public Writer {
 public:
  NdjsonWriter(const DumpRequest& s, Sink& sink) : request_(s), out_(sink.buf()) {}
  // Each line stands alone: there is no Begin or End here, so neither header nor layout is written
  // and a dump of no records is empty.
  void Record(const Mark& m, const uint8_t* rec) override {
    JsonRecord(out_, request_, m, rec);
    out_ += '\n';
  }

 private:
  const DumpRequest& request_;
  std::string& out_;
};

// A value as an SQLite literal.
void SqliteValue(std::string& out, const Column& c, const uint8_t* rec) {
  if (c.kind == Kind::kText) {
    out += '\'';
    // Marks where this value begins, so the search and the rewrite below leave the opening quote
    // and the earlier values of the row alone. Only a text that holds a quote is copied and
    // rebuilt: O'Brien becomes 'O''Brien'.
    const size_t start = out.size();
    AppendText(out, rec + c.offset, c.size);
    if (out.find('\'', start) != std::string::npos) {
      std::string text = out.substr(start);
      out.resize(start);
      for (char ch : text) {
        if (ch == '\'') out += '\'';
        out += ch;
      }
    }
    out += '\'';
  } else if (c.kind == Kind::kBytes) {
    out += "X'";
    AppendHex(out, rec + c.offset, c.size);
    out += '\'';
  } else if (!IsFinite(c, rec)) {
    // SQLite has no NaN; it reads 9e999 as an infinity.
    std::string v;
    AppendNumber(v, c, rec);
    // Compares with the spellings AppendNumber gives; as only values that are not finite get here,
    // what is neither NaN nor Infinity is minus infinity.
    out += v == "NaN" ? "NULL" : v == "Infinity" ? "9e999" : "-9e999";
  } else {
    AppendNumber(out, c, rec);
  }
}

// A value in COPY's text format.
void CopyValue(std::string& out, const Column& c, const uint8_t* rec) {
  if (c.kind == Kind::kText) {
    const size_t start = out.size();
    AppendText(out, rec + c.offset, c.size);
    // Searches from start only, because out already holds the tabs that part the earlier columns,
    // and those must stay bare. Within a value a bare tab or line break would end the column or
    // row, and a bare backslash would change meaning: the text \N would load as NULL, so it is
    // written \\N.
    if (out.find_first_of("\\\t\n\r", start) != std::string::npos) {
      std::string text = out.substr(start);
      out.resize(start);
      for (char ch : text) {
        switch (ch) {
          case '\\':
            out += "\\\\";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          default:
            out += ch;
        }
      }
    }
  } else if (c.kind == Kind::kBytes) {
    // Puts two backslashes and an x in the output. COPY turns the pair into one, which leaves the
    // \x that starts bytea's hex form: bytes 01 02 are written \\x0102.
    out += "\\\\x";
    AppendHex(out, rec + c.offset, c.size);
  } else {
    AppendNumber(out, c, rec);  // NaN, Infinity, -Infinity as PostgreSQL reads them
  }
}

constexpr int kRowsPerInsert = 500;

class SqlWriter : public Writer {
 public:
  SqlWriter(const DumpRequest& s, Sink& sink)
      : request_(s), names_(MakeSqlNames(s)), out_(sink.buf()) {}
  void Begin() override {
    // In a script the caller's own transaction surrounds the table, so BEGIN here and COMMIT in
    // End are both left out under the same flag.
    if (!request_.in_script) {
      if (pg()) out_ += "SET client_encoding = 'UTF8';\n";
      out_ += pg() ? "BEGIN;\n" : "BEGIN TRANSACTION;\n";
    }
    out_ += SchemaText(request_);
    if (pg()) {
      // The column list follows the order in which AppendRow writes a row: the marks first, then
      // the layout's columns.
      out_ += "COPY " + QuoteIdent(names_.table) + " (";
      bool first = true;
      if (request_.marks) {
        out_ += "\"_state\", \"_slot\"";
        first = false;
      }
      for (const std::string& name : names_.columns) {
        if (!first) out_ += ", ";
        first = false;
        out_ += QuoteIdent(name);
      }
      // From here to the \. line that End writes, the server takes every line as data, so only
      // rows may be added in between.
      out_ += ") FROM stdin;\n";
    }
  }
  void Record(const Mark& m, const uint8_t* rec) override {
    if (pg()) {
      AppendRow(out_, request_, m, rec, '\t', "", CopyValue);
      out_ += '\n';
      return;
    }
    // Several rows per INSERT: SQLite parses them many times faster.
    out_ += rows_ == 0 ? "INSERT INTO " + QuoteIdent(names_.table) + " VALUES\n(" : ",\n(";
    // The INSERT names no columns, so the values must come in the order in which SchemaText
    // declares them.
    AppendRow(out_, request_, m, rec, ',', "'", SqliteValue);
    out_ += ')';
    // A full statement is closed at once and the count goes back to 0, which makes the next record
    // open a new one: 1200 records give INSERTs of 500, 500 and 200 rows.
    if (++rows_ == kRowsPerInsert) {
      out_ += ";\n";
      rows_ = 0;
    }
  }
  void End() override {
    // COPY's end mark is due even with no records, since Begin has opened the COPY. For SQLite
    // only a statement still open needs its semicolon; at 0 rows the last one is closed or none
    // was begun.
    if (pg()) {
      out_ += "\\.\n";
    } else if (rows_ > 0) {
      out_ += ";\n";
    }
    if (!request_.in_script) out_ += "COMMIT;\n";
  }

 private:
  bool pg() const { return request_.dialect == Dialect::kPostgresql; }
  const DumpRequest& request_;
  const SqlNames names_;
  std::string& out_;
  // Rows in the INSERT now open; 0 when none is open.
  int rows_ = 0;
};

}  // namespace

// An unknown name makes at() throw std::out_of_range, and the match is by exact case, so names
// must be checked beforehand or the exception caught.
Format FormatNamed(const std::string& name) {
  static const std::map<std::string, Format> formats = {{"hex", Format::kHex},
                                                        {"csv", Format::kCsv},
                                                        {"json", Format::kJson},
                                                        {"ndjson", Format::kNdjson},
                                                        {"sql", Format::kSql}};
  return formats.at(name);
}

SqlNames MakeSqlNames(const DumpRequest& request) {
  std::vector<std::string> marks;
  // Passes the mark columns on as names already taken, so that a member of the same name doesn't
  // clash with them.
  if (request.marks) marks = {"_state", "_slot"};
  return MakeSqlNames(request.table, request.layout, request.dialect, request.keep_case, marks);
}

bool Sink::Flush() {
  if (ok_ && !buf_.empty()) {
    // Cleared first, so that an errno left by some earlier call isn't reported as this write's.
    errno = 0;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!out_) {
      ok_ = false;
      error_ = errno;
    }
  }
  // Emptied after a failure too: later output is dropped and does not pile up in memory, while ok_
  // stays false. The writers hold references to this string, so it is cleared in place.
  buf_.clear();
  return ok_;
}

std::string SchemaText(const DumpRequest& request) {
  const SqlNames names = MakeSqlNames(request);
  std::string out;
  if (request.replace) out += "DROP TABLE IF EXISTS " + QuoteIdent(names.table) + ";\n";
  out += std::string(request.keep_existing ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ") +
         QuoteIdent(names.table) + " (\n";
  bool first = true;
  if (request.marks) {
    out += "  \"_state\" varchar(7) NOT NULL,\n  \"_slot\" integer NOT NULL";
    first = false;
  }
  // names.columns and layout.columns run in parallel, one name for each column, so one index
  // serves both.
  for (size_t i = 0; i < request.layout.columns.size(); ++i) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + QuoteIdent(names.columns[i]) + " " +
           SqlType(request.layout.columns[i], request.dialect);
  }
  return out + "\n);\n";
}

std::unique_ptr<Writer> MakeWriter(const DumpRequest& request, Sink& sink) {
  switch (request.format) {
    case Format::kHex:
      return std::make_unique<HexWriter>(request, sink);
    case Format::kCsv:
      return MakeCsvWriter(request, sink);
    case Format::kJson:
      return std::make_unique<JsonWriter>(request, sink);
    case Format::kNdjson:
      return std::make_unique<NdjsonWriter>(request, sink);
    case Format::kSql:
      return std::make_unique<SqlWriter>(request, sink);
  }
  // Each format returns above; only a value outside the enum gets here.
  return nullptr;
}

}  // namespace tolvex_cli
