// SQLite as a user would set it up for numbered fixed records: one table
//   records(pos INTEGER PRIMARY KEY, nombre, apellidos, dni, grupo)
// whose key is the logical position, 0 to count - 1, so a read or an
// overwrite by position is one lookup in the table's b-tree. Each call is a
// transaction of its own, in WAL mode with synchronous=OFF: atomic when the
// process dies and not synced, the promise the engine makes. Durable
// (SetDurable before Open), synchronous=FULL: each commit returns once the
// log is synced, the promise of the engine's durable mode.
//
// What SQLite cannot do at the same cost: inserting or deleting at a
// position renumbers every row behind it, two UPDATEs over them (a key may
// not pass through a value still in use, so the keys go negative first),
// each rewriting the rows in the b-tree: front insertions and deletions cost
// O(N) row rewrites where the engine moves 5-byte entries, and at large N
// the comparison times only as many as fit its time budget. For the same
// reason the random half is deleted in one transaction and the survivors
// renumbered once. Sorting by name is the statement a user would write to
// renumber by name: a new table filled with row_number() OVER (ORDER BY
// nombre), which takes the old one's place. Compaction is VACUUM.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

class SqliteStore {
 public:
  static constexpr const char* kName = "sqlite";
  static constexpr const char* kLabel = "SQLite";
  // VACUUM writes the database afresh, within this.
  static constexpr double kCompactSlack = 0.10;

  static void MakeBase(const Records& recs, const std::string& path) {
    SqliteStore s;
    s.Open(path, 0);
    s.Exec("BEGIN");
    for (const Record& r : recs) s.Append(r.data());
    s.Exec("COMMIT");
    s.Close();
  }
  static void MakeHalfBase(const Records& recs, const std::vector<int32_t>& deleted,
                           const std::string& path) {
    MakeBase(recs, path);
    SqliteStore s;
    s.Open(path, 0);
    s.Exec("BEGIN");
    for (int32_t p : deleted) s.Run(s.delete_, p, "delete");
    s.Exec(
        "UPDATE records SET pos = -r.rn FROM (SELECT pos AS old, row_number() OVER (ORDER BY "
        "pos) AS rn FROM records) AS r WHERE records.pos = r.old");
    s.Exec("UPDATE records SET pos = -pos - 1");
    s.Exec("COMMIT");
    s.Close();
  }

  SqliteStore() = default;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() { Finish(); }

  void SetDurable(bool on) { durable_ = on; }
  void Open(const std::string& path, int64_t) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=WAL");
    Exec(durable_ ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(
        "CREATE TABLE IF NOT EXISTS records(pos INTEGER PRIMARY KEY, nombre TEXT NOT NULL, "
        "apellidos TEXT NOT NULL, dni INTEGER NOT NULL, grupo INTEGER NOT NULL)");
    insert_ = Prepare("INSERT INTO records VALUES(?, ?, ?, ?, ?)");
    select_ = Prepare("SELECT nombre, apellidos, dni, grupo FROM records WHERE pos = ?");
    update_ = Prepare(
        "UPDATE records SET nombre = ?2, apellidos = ?3, dni = ?4, grupo = ?5 WHERE pos = ?1");
    delete_ = Prepare("DELETE FROM records WHERE pos = ?");
    negate_from_ = Prepare("UPDATE records SET pos = -1 - pos WHERE pos >= ?");
    restore_up_ = Prepare("UPDATE records SET pos = -pos WHERE pos < 0");
    negate_after_ = Prepare("UPDATE records SET pos = -pos WHERE pos > ?");
    restore_down_ = Prepare("UPDATE records SET pos = -pos - 1 WHERE pos < 0");
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM records");
    const bool counted = sqlite3_step(count) == SQLITE_ROW;
    count_ = counted ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    if (!counted) Fail("count");
  }
  void Close() {
    if (db_ == nullptr) return;
    if (!Finish()) throw std::runtime_error("SQLite: cannot close");
  }
  void Reserve(int64_t) {}
  // The database and the write-ahead log, if a close left one.
  static int64_t Length(const std::string& path) {
    return FileBytes(path) + FileBytes(path + "-wal");
  }

  void Append(const uint8_t* rec) {
    InsertRow(count_, rec);
    ++count_;
  }
  void Read(int32_t pos, uint8_t* out) {
    sqlite3_bind_int(select_, 1, pos);
    if (sqlite3_step(select_) != SQLITE_ROW) {
      sqlite3_reset(select_);
      Fail("read");
    }
    DummyStruct d{};
    CopyText(d.nombre, sizeof d.nombre, 0);
    CopyText(d.apellidos, sizeof d.apellidos, 1);
    d.DNI = sqlite3_column_int(select_, 2);
    d.Grupo = static_cast<int16_t>(sqlite3_column_int(select_, 3));
    sqlite3_reset(select_);
    std::memcpy(out, &d, kSize);
  }
  void Write(int32_t pos, const uint8_t* rec) {
    sqlite3_bind_int(update_, 1, pos);
    BindFields(update_, rec);
    Step(update_, "overwrite");
  }
  // Inside one transaction each call is a savepoint of it.
  void Begin() {
    Exec("BEGIN");
    in_tx_ = true;
  }
  void Commit() {
    Exec("COMMIT");
    in_tx_ = false;
  }
  void InsertFront(const uint8_t* rec) { Insert(0, rec); }
  void DeleteFront() { Delete(0); }
  // The rows from `pos` on move one up (through negative keys, since a key
  // may not pass through one still in use), and the record goes in at `pos`.
  void Insert(int32_t pos, const uint8_t* rec) {
    Exec(in_tx_ ? "SAVEPOINT call" : "BEGIN");
    Run(negate_from_, pos, "insert: shift");
    Run(restore_up_, -1, "insert: shift");
    InsertRow(pos, rec);
    Exec(in_tx_ ? "RELEASE call" : "COMMIT");
    ++count_;
  }
  void Delete(int32_t pos) {
    Exec(in_tx_ ? "SAVEPOINT call" : "BEGIN");
    Run(delete_, pos, "delete");
    Run(negate_after_, pos, "delete: shift");
    Run(restore_down_, -1, "delete: shift");
    Exec(in_tx_ ? "RELEASE call" : "COMMIT");
    --count_;
  }
  void Compact() { Exec("VACUUM"); }
  void SortByName() {
    Exec("BEGIN");
    Exec(
        "CREATE TABLE sorted(pos INTEGER PRIMARY KEY, nombre TEXT NOT NULL, apellidos TEXT NOT "
        "NULL, dni INTEGER NOT NULL, grupo INTEGER NOT NULL)");
    Exec(
        "INSERT INTO sorted SELECT row_number() OVER (ORDER BY nombre) - 1, nombre, apellidos, "
        "dni, grupo FROM records");
    Exec("DROP TABLE records");
    Exec("ALTER TABLE sorted RENAME TO records");
    Exec("COMMIT");
  }
  int64_t Count() const { return count_; }

 private:
  void InsertRow(int64_t pos, const uint8_t* rec) {
    sqlite3_bind_int64(insert_, 1, pos);
    BindFields(insert_, rec);
    Step(insert_, "insert");
  }
  // Runs `st` with `pos` as its parameter, if it has one.
  void Run(sqlite3_stmt* st, int32_t pos, const char* what) {
    if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_int(st, 1, pos);
    Step(st, what);
  }
  // The record's fields as the table's columns 2 to 5; the texts up to
  // their NUL (CP850 bytes, stored as they are).
  static void BindFields(sqlite3_stmt* st, const uint8_t* rec) {
    DummyStruct d;
    std::memcpy(&d, rec, kSize);
    sqlite3_bind_text(st, 2, d.nombre, static_cast<int>(strnlen(d.nombre, sizeof d.nombre)),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, d.apellidos,
                      static_cast<int>(strnlen(d.apellidos, sizeof d.apellidos)), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, d.DNI);
    sqlite3_bind_int(st, 5, d.Grupo);
  }
  // Column `col` of the selected row into a field of `size` bytes, which
  // stays NUL-terminated when the text is at least as long.
  void CopyText(char* field, size_t size, int col) {
    const auto* text = sqlite3_column_text(select_, col);
    const auto length = static_cast<size_t>(sqlite3_column_bytes(select_, col));
    if (text != nullptr) std::memcpy(field, text, std::min(length, size - 1));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sql);
    return st;
  }
  void Step(sqlite3_stmt* st, const char* what) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(what);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("SQLite ") + what + ": " + sqlite3_errmsg(db_));
  }
  // Finalizes the statements and closes the database; false when it stays
  // open.
  bool Finish() {
    for (sqlite3_stmt* st : {insert_, select_, update_, delete_, negate_from_, restore_up_,
                             negate_after_, restore_down_})
      sqlite3_finalize(st);
    insert_ = select_ = update_ = delete_ = nullptr;
    negate_from_ = restore_up_ = negate_after_ = restore_down_ = nullptr;
    const bool closed = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return closed;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  // The two steps of renumbering behind an insertion, and behind a deletion.
  sqlite3_stmt* negate_from_ = nullptr;
  sqlite3_stmt* restore_up_ = nullptr;
  sqlite3_stmt* negate_after_ = nullptr;
  sqlite3_stmt* restore_down_ = nullptr;
  int64_t count_ = 0;
  bool in_tx_ = false;
  bool durable_ = false;
};

}  // namespace bench
