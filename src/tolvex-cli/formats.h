// The dump's output formats: hex, CSV, JSON, NDJSON and SQL (SQLite and
// PostgreSQL), and the SQL schema of a layout.
//
// Output is built in a buffer and handed to the stream in large blocks; the
// first failed write is remembered, so the command can end with an error and
// not a silently short file. Every format is exact: CSV and JSON hold what
// load needs to give back the same bytes (texts up to their NUL), JSON also
// the file's header and the layout, so a JSON dump alone rebuilds the file.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "csv_options.h"
#include "layout.h"
#include "records.h"
#include "sql_names.h"
#include "tolvex/tolvex.h"

namespace tolvex_cli {

enum class Format { kHex, kCsv, kJson, kNdjson, kSql };

// The format called `name` ("hex", "csv", "json", "ndjson", "sql").
Format FormatNamed(const std::string& name);

class Sink {
 public:
  explicit Sink(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  std::string& buf() { return buf_; }
  // Hands the buffer over once it is large; false once a write has failed.
  bool Step() { return buf_.size() < kFlushAt ? ok_ : Flush(); }
  bool Flush();
  bool ok() const { return ok_; }
  // errno of the failed write, 0 when none failed.
  int error() const { return error_; }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::ostream& out_;
  std::string buf_;
  bool ok_ = true;
  int error_ = 0;
};

struct DumpRequest {
  Format format = Format::kHex;
  Dialect dialect = Dialect::kSqlite;
  std::string table;
  bool marks = false;      // each record says its state and slot
  bool replace = false;    // SQL: the table is dropped first when it exists
  bool keep_case = false;  // PostgreSQL: names keep their case (quoted)
  // SQL: the table's statements only, for a script that holds several
  // tables in one transaction of its own (no BEGIN, COMMIT or SET).
  bool in_script = false;
  bool keep_existing = false;  // SQL: CREATE TABLE IF NOT EXISTS
  Header header{};
  Layout layout;
  CsvOutputArgs csv;  // CSV: the delimiter, decimal mark, line end, encoding
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Begin() {}
  virtual void Record(const Mark& m, const uint8_t* rec) = 0;
  virtual void End() {}
  // Why a record could not be written ("" while every one could): the dump
  // stops there.
  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

// One row of a table, as CSV, COPY and SQLite write it: the marks (the state
// between `quote`s, then the slot), then each column by `value`, joined by
// `sep`.
template <typename Value>
void AppendRow(std::string& out, const DumpRequest& request, const Mark& m, const uint8_t* rec,
               char sep, const char* quote, Value value) {
  if (request.marks) {
    out += quote;
    out += StateName(m.state);
    out += quote;
    out += sep;
    out += std::to_string(m.slot);
    out += sep;
  }
  bool first = true;
  for (const Column& c : request.layout.columns) {
    if (!first) out += sep;
    first = false;
    value(out, c, rec);
  }
}

std::unique_ptr<Writer> MakeWriter(const DumpRequest& request, Sink& sink);

// The names of the request's table and columns (the mark columns' taken).
SqlNames MakeSqlNames(const DumpRequest& request);

// CREATE TABLE for the layout (with the mark columns when request.marks),
// after DROP TABLE IF EXISTS with request.replace; names as MakeSqlNames.
std::string SchemaText(const DumpRequest& request);

}  // namespace tolvex_cli
