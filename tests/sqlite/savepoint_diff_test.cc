// Transactions and savepoints of the module against a native table: random
// sequences of BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK TO and
// changes (some of which fail part-way, on a value that does not fit), with
// savepoints in every position, run on both tables of one connection. After
// every statement both hold the same rows, and after the last the data
// file, opened afresh, holds what the native table does.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/scratch.h"
#include "sqlite_db.h"

namespace {

using tolvex_test::Db;

constexpr int kSequences = 2000;

// A statement: connection-wide (run once), or a change run on both tables
// (its text names the table as %s).
struct Statement {
  std::string sql;
  bool change;
};

Statement RandomStatement(std::mt19937& rng) {
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string s = "s" + std::to_string(pick(3));
  const std::string a = std::to_string(pick(7)), b = std::to_string(pick(201) - 100);
  switch (pick(12)) {
    case 0:
      return {"BEGIN", false};
    case 1:
      return {pick(2) ? "COMMIT" : "ROLLBACK", false};
    case 2:
    case 3:
      return {"SAVEPOINT " + s, false};
    case 4:
      return {"RELEASE " + s, false};
    case 5:
      return {"ROLLBACK TO " + s, false};
    case 6:
    case 7:
      return {"INSERT INTO %s(k, v) VALUES (" + a + ", " + b + "), (" + b + ", " + a + ")", true};
    case 8:
      return {"UPDATE %s SET v = v + " + b + " WHERE k % 3 = " + std::to_string(pick(3)), true};
    case 9:  // fails part-way when some v times 400 leaves a short's range
      return {"UPDATE %s SET v = v * 400 WHERE k > " + a, true};
    case 10:
      return {"DELETE FROM %s WHERE k % 4 = " + std::to_string(pick(4)), true};
    default:  // fails on its second row
      return {"INSERT INTO %s(k, v) VALUES (" + a + ", 1), (" + a + ", 40000)", true};
  }
}

std::string On(const std::string& sql, const char* table) {
  std::string out = sql;
  out.replace(out.find("%s"), 2, table);
  return out;
}

const char* kRows = "SELECT k, v FROM %s ORDER BY k, v";

TEST(SavepointDifferential, EverySequenceLeavesWhatANativeTableDoes) {
  tolvex_test::TempDir dir;
  for (int seed = 0; seed < kSequences; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Db db;
    const std::string table = "CREATE VIRTUAL TABLE d USING tolvex(file='" + dir.File("d.fil") +
                              "', layout='struct R { short k; short v; };'";
    ASSERT_EQ(db.Exec(table + ", create=1)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE n(k INTEGER CHECK (k BETWEEN -32768 AND 32767), "
                      "v INTEGER CHECK (v BETWEEN -32768 AND 32767))"),
              SQLITE_OK);
    std::mt19937 rng(static_cast<unsigned>(seed));
    const int length = 4 + static_cast<int>(rng() % 24);
    std::string done;
    for (int i = 0; i < length; ++i) {
      const Statement st = RandomStatement(rng);
      done += (st.change ? On(st.sql, "t") : st.sql) + "; ";
      if (st.change) {
        const int ours = db.Exec(On(st.sql, "d"));
        const int native = db.Exec(On(st.sql, "n"));
        ASSERT_EQ(ours == SQLITE_OK, native == SQLITE_OK) << done;
      } else {
        db.Exec(st.sql);  // refused alike for both tables (no such savepoint)
      }
      ASSERT_EQ(db.Rows(On(kRows, "d")), db.Rows(On(kRows, "n"))) << done;
    }
    db.Exec("COMMIT");  // ends a transaction still open, whether BEGIN or SAVEPOINT made it
    const std::vector<std::string> native = db.Rows(On(kRows, "n"));
    ASSERT_EQ(db.Exec("DROP TABLE d"), SQLITE_OK);
    ASSERT_EQ(db.Exec(table + ")"), SQLITE_OK);
    ASSERT_EQ(db.Rows(On(kRows, "d")), native) << done;
    ASSERT_EQ(db.Exec("DROP TABLE d"), SQLITE_OK);
    ASSERT_EQ(std::remove(dir.File("d.fil").c_str()), 0);
  }
}

}  // namespace
