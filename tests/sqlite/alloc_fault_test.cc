// No C++ exception crosses into SQLite: failing each allocation of the
// module's own code that a statement makes, one at a time, the statement
// succeeds or fails with an SQLite error that says why (std::bad_alloc is
// SQLITE_NOMEM, "out of memory"), the process carries on (an exception that
// escaped would end it), and the table
// shows the rows from before the statement or after it, never a mixture:
// inside a transaction, a statement that failed for want of memory is
// rolled back alone, and the transaction's rollback restores all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/failing_new.h"
#include "../support/scratch.h"
#include "sqlite_db.h"

namespace {

using tolvex_test::Db;
using tolvex_test::g_countdown;
using tolvex_test::g_failed;

const char* kLayout = "struct R { char name[12]; short n; double x; };";

struct Case {
  const char* what;
  std::string setup;  // run unarmed, after the table is made
  std::string sql;    // run with the k-th allocation failing
};

// The rows in logical order.
std::vector<std::string> Rows(Db& db) { return db.Rows("SELECT name, n, x, position FROM d"); }

// The rows `sql` leaves (its errors ignored) on a fresh table over `file`.
std::vector<std::string> Leaves(std::string create, const std::string& sql,
                                const std::string& file) {
  std::remove(file.c_str());
  const size_t at = create.find("file='") + 6;
  create.replace(at, create.find('\'', at) - at, file);
  Db model;
  EXPECT_EQ(model.Exec(create), SQLITE_OK);
  model.Exec(sql);
  return Rows(model);
}

TEST(SqliteAllocFault, EveryFailedAllocationIsAnSqliteErrorAndChangesNothingOfItsStatement) {
  const std::string inserts =
      "INSERT INTO d(name, n, x) VALUES ('ana', 1, 0.5), ('eva', 2, 1.5), ('luis', 3, 2.5);";
  const std::vector<Case> cases = {
      {"CREATE", "", ""},
      {"SELECT", inserts, "SELECT * FROM d WHERE position BETWEEN 1 AND 2 ORDER BY position DESC"},
      {"SELECT by rowid", inserts, "SELECT name FROM d WHERE rowid = 2"},
      {"INSERT", inserts, "INSERT INTO d(name, n, position) VALUES ('x', 9, 0), ('y', 8, 2)"},
      {"UPDATE", inserts, "UPDATE d SET n = n + 10, position = 0 WHERE name <> 'ana'"},
      {"DELETE", inserts, "DELETE FROM d WHERE n > 1"},
      {"in a transaction", inserts + "BEGIN; SAVEPOINT a; DELETE FROM d WHERE n = 1;",
       "UPDATE d SET name = 'zoe' WHERE n = 2; DELETE FROM d WHERE n = 3; ROLLBACK TO a;"
       "INSERT INTO d(name) VALUES ('w'); RELEASE a; COMMIT"},
  };
  tolvex_test::TempDir dir;
  const std::string create = "CREATE VIRTUAL TABLE d USING tolvex(file='" + dir.File("d.fil") +
                             "', layout='" + kLayout + "', create=1)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool reached_the_end = false;
    for (int64_t k = 0; !reached_the_end && k < 10000; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      std::remove(dir.File("d.fil").c_str());
      Db db;
      const std::string armed = c.sql.empty() ? create : c.sql;
      std::vector<std::string> before, after;
      if (!c.sql.empty()) {
        ASSERT_EQ(db.Exec(create), SQLITE_OK);
        ASSERT_EQ(db.Exec(c.setup), SQLITE_OK);
        // What the statement leaves when nothing fails, and what a failure
        // of it leaves once a transaction still open is rolled back.
        after = Leaves(create, c.setup + c.sql + "; COMMIT", dir.File("model.fil"));
        before = Leaves(create, c.setup + "; ROLLBACK", dir.File("model.fil"));
      }
      char* message = nullptr;
      g_failed = false;
      g_countdown = k;
      const int rc = sqlite3_exec(db.handle(), armed.c_str(), nullptr, nullptr, &message);
      g_countdown = -1;
      const std::string text = message == nullptr ? "" : message;
      sqlite3_free(message);
      reached_the_end = !g_failed;
      if (!g_failed) {
        ASSERT_EQ(rc, SQLITE_OK) << text;
      } else if (rc != SQLITE_OK) {
        EXPECT_NE(text, "");  // the module's "out of memory", or the engine's code for it
      }
      if (c.sql.empty()) {
        // The table exists and works, or does not exist at all.
        const int again = db.Exec("SELECT count(*) FROM d");
        EXPECT_EQ(again == SQLITE_OK, rc == SQLITE_OK);
        continue;
      }
      db.Exec("ROLLBACK");  // a transaction the failure left open goes
      const std::vector<std::string> now = Rows(db);
      if (rc == SQLITE_OK) {
        EXPECT_EQ(now, after);
      } else {
        EXPECT_EQ(now, before);
      }
    }
    EXPECT_TRUE(reached_the_end);
  }
}

}  // namespace
