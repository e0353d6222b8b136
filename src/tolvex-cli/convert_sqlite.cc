// convert into a SQLite database: one transaction, a typed table a source,
// every record bound to one prepared INSERT.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "convert_records.h"
#include "convert_target.h"
#include "progress.h"
#include "sql_names.h"
#include "values.h"

namespace tolvex_cli {
namespace {

// Writes the planned sources into a SQLite file, all or nothing. WriteSqlite opens the Database,
// takes the write lock and calls WriteTable for each source not skipped; that creates, replaces or
// extends the table and lets ReadSource feed the INSERT through Bind, record by record. The first
// failure ends the loop and rolls the transaction back, and a database file that was not there
// before is removed. Error text comes from the connection, so it has to be taken before another
// SQLite call replaces it.
class Database {
 public:
  ~Database() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  // SQLite usually hands back a handle even when opening fails, so error() can read its message
  // and the destructor still has to close it; without memory for one, db_ stays null.
  bool Open(const std::string& path) {
    return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr) == SQLITE_OK;
  }
  bool Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool TableExists(const std::string& name, bool* exists) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                           "COLLATE NOCASE",
                           -1, &st, nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    *exists = rc == SQLITE_ROW;
    // A row means the table exists and done means it does not; any other code is a failed lookup,
    // not a missing table.
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  }
  // Closes the database; false when SQLite could not.
  bool Close() {
    // sqlite3_close refuses while statements are open. db_ is then kept so that the destructor can
    // still release it; on success it is cleared so that it is not closed twice.
    const int rc = sqlite3_close(db_);
    if (rc == SQLITE_OK) db_ = nullptr;
    return rc == SQLITE_OK;
  }
  sqlite3* get() { return db_; }
  std::string error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

 private:
  sqlite3* db_ = nullptr;
};

// Binds column c of `rec` to parameter i, typed as the CREATE TABLE says:
// text, integer, real (NULL for a NaN, which SQLite lacks) or blob.
int Bind(sqlite3_stmt* st, int i, const Column& c, const uint8_t* rec, std::string& text) {
  switch (c.kind) {
    case Kind::kText:
      text.clear();
      AppendText(text, rec + c.offset, c.size);
      // SQLITE_TRANSIENT makes SQLite copy the bytes: text is refilled for the next text column
      // before the row is inserted.
      return sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    case Kind::kBytes:
      return sqlite3_bind_blob(st, i, rec + c.offset, c.size, SQLITE_TRANSIENT);
    case Kind::kFloat: {
      const double v = FloatValue(c, rec);
      return std::isnan(v) ? sqlite3_bind_null(st, i) : sqlite3_bind_double(st, i, v);
    }
    case Kind::kInt:
    case Kind::kUInt:
      break;
  }
  return sqlite3_bind_int64(st, i, IntValue(c, rec));
}

// One source into its table; false with the reason.
bool WriteTable(Database& db, const ConvertSource& s, const TargetOptions& o, Io io,
                TableWritten* w, std::string* error) {
  DumpRequest request;
  request.dialect = Dialect::kSqlite;
  request.table = s.table;
  request.layout = s.layout;
  const SqlNames names = MakeSqlNames(request);
  bool exists = false;
  if (!db.TableExists(names.table, &exists)) {
    *error = db.error();
    return false;
  }
  if (exists && o.existing == Existing::kRefuse) {
    *error = "table " + names.table + " exists; --replace replaces it, --append adds to it";
    return false;
  }
  // The drop runs inside WriteSqlite's transaction, so a later failure brings the old table back.
  if (exists && o.existing == Existing::kReplace &&
      !db.Exec("DROP TABLE " + QuoteIdent(names.table))) {
    *error = db.error();
    return false;
  }
  if ((!exists || o.existing == Existing::kReplace) && !db.Exec(SchemaText(request))) {
    *error = "creating table " + names.table + ": " + db.error();
    return false;
  }
  // Two columns give the placeholders (?, ?). names.columns has to follow the layout's order,
  // since placeholder i + 1 is filled from layout column i.
  std::string insert = "INSERT INTO " + QuoteIdent(names.table) + " (";
  for (size_t i = 0; i < names.columns.size(); ++i) {
    insert += (i == 0 ? "" : ", ") + QuoteIdent(names.columns[i]);
  }
  insert += ") VALUES (";
  for (size_t i = 0; i < names.columns.size(); ++i) insert += i == 0 ? "?" : ", ?";
  insert += ")";
  sqlite3_stmt* st = nullptr;
  // When appending, this also fails if the existing table lacks one of the columns.
  if (sqlite3_prepare_v2(db.get(), insert.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = "table " + names.table + ": " + db.error();
    return false;
  }
  Progress progress("converting " + s.path);
  const int64_t total = std::max(0, s.opened.header().NRegistros);
  std::string text;
  // SQLITE_DONE stands for no failure so far: a bind or step error replaces it, skips the rest of
  // the record's work and stops ReadSource.
  int rc = SQLITE_DONE;
  const SourceRead read = ReadSource(
      s,
      [&](const Mark&, const uint8_t* rec) {
        for (size_t i = 0; i < s.layout.columns.size() && rc == SQLITE_DONE; ++i) {
          if (Bind(st, static_cast<int>(i + 1), s.layout.columns[i], rec, text) != SQLITE_OK) {
            rc = SQLITE_ERROR;
          }
        }
        if (rc == SQLITE_DONE) rc = sqlite3_step(st);
        sqlite3_reset(st);
        // Progress is updated at rows 4096, 8192 and so on, when the low twelve bits are zero.
        if ((++w->rows & 0xFFF) == 0) progress.Update(w->rows, total);
        return rc == SQLITE_DONE;
      },
      io.err);
  // rc is looked at before read.ok, since a stopped visit leaves read.error empty.
  if (rc != SQLITE_DONE) *error = "table " + names.table + ": " + db.error();
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return false;
  if (!read.ok) {
    *error = read.error;
    return false;
  }
  w->table = names.table;
  w->path = s.path;
  w->skipped = read.skipped;
  return true;
}

}  // namespace

bool WriteSqlite(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
                 std::vector<TableWritten>* written) {
  std::error_code ec;
  // Asked before Open creates the file; afterwards a new database could not be told from an old
  // one.
  const bool existed = std::filesystem::exists(o.path, ec);
  auto fail = [&](const std::string& why) {
    io.err << "tolvex: " << o.path << ": " << why << "; nothing written"
           << (existed ? ", the database is as it was" : "") << "\n";
    written->clear();
    return false;
  };
  bool ok = false;
  {
    Database db;
    std::string error;
    if (!db.Open(o.path)) return fail(db.error());
    // The lock is taken first: another writer is found before any work.
    if (!db.Exec("BEGIN IMMEDIATE")) {
      error = db.error();
    } else {
      ok = true;
      for (const ConvertSource& s : sources) {
        if (!s.skipped.empty()) continue;
        TableWritten w;
        if (!WriteTable(db, s, o, io, &w, &error)) {
          ok = false;
          break;
        }
        written->push_back(w);
      }
      // The message is saved before ROLLBACK, whose own outcome would replace it.
      if (ok && !db.Exec("COMMIT")) error = db.error(), ok = false;
      if (!ok) db.Exec("ROLLBACK");
    }
    if (!db.Close() && ok) error = db.error(), ok = false;
    if (!ok) {
      if (!existed) {
        std::filesystem::remove(o.path, ec);
        std::filesystem::remove(o.path + "-journal", ec);
      }
      return fail(error);
    }
  }
  return true;
}

}  // namespace tolvex_cli
