// Fuzz target: the SQLite module driven through SQLite's C API, with
// arbitrary CREATE arguments and random statements.
//
// Input: byte 0's bit 0 picks the mode; with it clear, the bytes after byte
// 0 up to the first zero byte (at most 200) are CREATE VIRTUAL TABLE
// arguments put before the target's own (file= a scratch file, create=1):
// any option, layout, quoting or syntax; with it set, the table takes the
// layout struct R { short k; short v; } and runs beside a native table of
// the same columns. The rest is statements of three bytes each (a kind, two
// numbers): BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK TO,
// insertions, deletions, updates (some failing part-way on a value that
// does not fit), moves by position, reads by position ranges and rowids,
// and closing and opening the table again.
//
// What must hold for every input: no crash, no sanitizer report, no
// exception out of SQLite; beside the native table, every change succeeds
// or fails as the native table's does and both hold the same rows after
// every statement; in either mode the data file, once the connection is
// closed, is sound.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/scratch.h"
#include "inspect/check.h"
#include "require.h"
#include "tolvex/file.h"
#include "tolvex_sqlite.h"

namespace {

constexpr size_t kMostArguments = 200;
constexpr size_t kMaxStatements = 60;

// Runs the first statement of `sql` to its end; SQLite's code.
int Run(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) sqlite3_column_text(st, i);
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  REQUIRE(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      row += (t == nullptr ? "NULL" : reinterpret_cast<const char*>(t)) + std::string("|");
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

// A change statement on `table` (t, or the native n), from two numbers.
std::string Change(int kind, int a, int b, const char* table) {
  const std::string t = table, x = std::to_string(a % 100 - 50), y = std::to_string(b % 7);
  switch (kind % 5) {
    case 0:
      return "INSERT INTO " + t + "(k, v) VALUES (" + y + ", " + x + "), (" + x + ", " + y + ")";
    case 1:
      return "UPDATE " + t + " SET v = v + " + x + " WHERE k % 3 = " + std::to_string(b % 3);
    case 2:  // fails part-way once some v times 700 leaves a short's range
      return "UPDATE " + t + " SET v = v * 700 WHERE k > " + y;
    case 3:
      return "DELETE FROM " + t + " WHERE k % 4 = " + std::to_string(b % 4);
    default:  // fails on its second row
      return "INSERT INTO " + t + "(k, v) VALUES (" + y + ", 1), (" + y + ", 40000)";
  }
}

// A statement on t alone, by position or rowid, for any layout.
std::string Positional(int kind, int a, int b) {
  const std::string x = std::to_string(a % 12), y = std::to_string(b % 12);
  switch (kind % 5) {
    case 0:
      return "INSERT INTO t(position) VALUES (" + x + ")";
    case 1:
      return "DELETE FROM t WHERE position = " + x;
    case 2:
      return "UPDATE t SET position = " + x + " WHERE position = " + y;
    case 3:
      return "SELECT *, position FROM t WHERE position BETWEEN " + x + " AND " + y +
             " ORDER BY position DESC";
    default:
      return "SELECT rowid, * FROM t WHERE rowid = " + x;
  }
}

const char* kBoth = "SELECT k, v FROM %s ORDER BY k, v";

std::vector<std::string> RowsOf(sqlite3* db, const char* table) {
  std::string sql = kBoth;
  sql.replace(sql.find("%s"), 2, table);
  return Rows(db, sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool beside_native = (data[0] & 1) != 0;
  size_t at = 1;
  std::string arguments;
  if (!beside_native) {
    while (at < size && data[at] != 0 && arguments.size() < kMostArguments) {
      arguments += static_cast<char>(data[at++]);
    }
    ++at;  // the zero byte
  }
  tolvex_test::TempDir dir;
  const std::string file = dir.File("t.fil");
  std::string create = "CREATE VIRTUAL TABLE t USING tolvex(";
  if (beside_native) {
    create += "layout='struct R { short k; short v; };', ";
  } else if (!arguments.empty()) {
    create += arguments + ", ";
  }
  create += "file='" + file + "', create=1)";

  sqlite3* db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(tolvex_sqlite_register(db) == SQLITE_OK);
  bool open = Run(db, create) == SQLITE_OK;
  if (beside_native) {
    REQUIRE(open);
    REQUIRE(Run(db,
                "CREATE TABLE n(k INTEGER CHECK (k BETWEEN -32768 AND 32767), "
                "v INTEGER CHECK (v BETWEEN -32768 AND 32767))") == SQLITE_OK);
  }
  for (size_t n = 0; open && n < kMaxStatements && at + 3 <= size; ++n, at += 3) {
    const int kind = data[at], a = data[at + 1], b = data[at + 2];
    const std::string s = "s" + std::to_string(a % 3);
    switch (kind % 10) {
      case 0:
        Run(db, "BEGIN");
        break;
      case 1:
        Run(db, a % 2 ? "COMMIT" : "ROLLBACK");
        break;
      case 2:
        Run(db, "SAVEPOINT " + s);
        break;
      case 3:
        Run(db, "RELEASE " + s);
        break;
      case 4:
        Run(db, "ROLLBACK TO " + s);
        break;
      case 5:
      case 6:
        if (beside_native) {
          const int ours = Run(db, Change(kind / 10, a, b, "t"));
          const int native = Run(db, Change(kind / 10, a, b, "n"));
          REQUIRE((ours == SQLITE_OK) == (native == SQLITE_OK));
        } else {
          Run(db, Positional(kind / 10, a, b));
        }
        break;
      case 7:  // beside the native table only moves and reads, which keep the rows
        Run(db, Positional(beside_native ? 2 + (kind / 10) % 3 : kind / 10, a, b));
        break;
      case 8:
        Run(db, "SELECT count(*), max(position) FROM t");
        break;
      default:  // the table let go of and opened again
        // Dropped inside a transaction, the table gives up its part of it,
        // which the native table keeps: beside it, only between them.
        if (beside_native && !sqlite3_get_autocommit(db)) break;
        Run(db, "DROP TABLE t");
        open = Run(db, create) == SQLITE_OK;
        if (beside_native) REQUIRE(open);
        break;
    }
    if (beside_native && open) REQUIRE(RowsOf(db, "t") == RowsOf(db, "n"));
  }
  Run(db, "COMMIT");
  REQUIRE(sqlite3_close(db) == SQLITE_OK);

  std::unique_ptr<tolvex::File> f;
  if (tolvex::FileSystem::Default()->OpenReadOnly(file, &f) == tolvex::OpenStatus::kOk) {
    REQUIRE(tolvex::CheckFile(*f).sound());
  }
  return 0;
}
