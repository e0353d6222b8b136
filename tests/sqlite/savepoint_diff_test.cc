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

// The statement that makes table d on the data file `file`, without its
// closing parenthesis (", create=1)" makes the file).
std::string TableOn(const std::string& file) {
  return "CREATE VIRTUAL TABLE d USING tolvex(file='" + file +
         "', layout='struct R { short k; short v; };'";
}

TEST(SavepointDifferential, EverySequenceLeavesWhatANativeTableDoes) {
  tolvex_test::TempDir dir;
  for (int seed = 0; seed < kSequences; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Db db;
    const std::string table = TableOn(dir.File("d.fil"));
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

// Savepoints over a table of several thousand rows, whose index the
// transaction keeps in memory in many blocks: random insertions at a
// position, deletions and moves (UPDATE of the position) land all over it,
// inside savepoints that are released or rolled back to (the module's own
// undo, through the engine's calls in reverse). A model of the rows in
// logical order says what the table must show after each ROLLBACK TO and
// RELEASE, and what the file, opened afresh, holds after the COMMIT.
TEST(SavepointDifferential, SavepointsOverManyBlocksOfTheIndexLeaveTheModelsRows) {
  tolvex_test::TempDir dir;
  using Rows = std::vector<std::string>;
  const auto row = [](int k, int v) { return std::to_string(k) + "|" + std::to_string(v); };
  for (int seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Db db;
    const std::string table = TableOn(dir.File("d.fil"));
    ASSERT_EQ(db.Exec(table + ", create=1)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c "
                      "WHERE i < 5999) INSERT INTO d(k, v) SELECT i % 30000, i % 7 FROM c"),
              SQLITE_OK);
    Rows model;
    for (int i = 0; i < 6000; ++i) model.push_back(row(i % 30000, i % 7));
    const std::string all = "SELECT k, v FROM d ORDER BY position";
    std::mt19937 rng(static_cast<unsigned>(seed));
    const auto pick = [&rng](size_t n) { return static_cast<int>(rng() % n); };
    std::vector<Rows> savepoints;  // the model at each open savepoint, outermost first
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    for (int i = 0; i < 400; ++i) {
      const int r = pick(100);
      if (r < 6 && savepoints.size() < 4) {
        ASSERT_EQ(db.Exec("SAVEPOINT s" + std::to_string(savepoints.size())), SQLITE_OK);
        savepoints.push_back(model);
      } else if (r < 10 && !savepoints.empty()) {
        const size_t level = static_cast<size_t>(pick(savepoints.size()));
        ASSERT_EQ(db.Exec("ROLLBACK TO s" + std::to_string(level)), SQLITE_OK);
        model = savepoints[level];
        savepoints.resize(level + 1);
        ASSERT_EQ(db.Rows(all), model) << "after ROLLBACK TO s" << level;
      } else if (r < 13 && !savepoints.empty()) {
        const size_t level = static_cast<size_t>(pick(savepoints.size()));
        ASSERT_EQ(db.Exec("RELEASE s" + std::to_string(level)), SQLITE_OK);
        savepoints.resize(level);
        ASSERT_EQ(db.Rows(all), model) << "after RELEASE s" << level;
      } else if (r < 55) {
        const int at = pick(model.size() + 1), k = 30000 + i, v = pick(100);
        ASSERT_EQ(db.Exec("INSERT INTO d(position, k, v) VALUES (" + std::to_string(at) + ", " +
                          std::to_string(k) + ", " + std::to_string(v) + ")"),
                  SQLITE_OK);
        model.insert(model.begin() + at, row(k, v));
      } else if (r < 85) {
        const int at = pick(model.size());
        ASSERT_EQ(db.Exec("DELETE FROM d WHERE position = " + std::to_string(at)), SQLITE_OK);
        model.erase(model.begin() + at);
      } else {
        const int from = pick(model.size()), to = pick(model.size());
        ASSERT_EQ(db.Exec("UPDATE d SET position = " + std::to_string(to) +
                          " WHERE position = " + std::to_string(from)),
                  SQLITE_OK);
        const std::string moved = model[static_cast<size_t>(from)];
        model.erase(model.begin() + from);
        model.insert(model.begin() + to, moved);
      }
    }
    ASSERT_EQ(db.Rows(all), model);
    ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
    ASSERT_EQ(db.Exec("DROP TABLE d"), SQLITE_OK);
    ASSERT_EQ(db.Exec(table + ")"), SQLITE_OK);
    ASSERT_EQ(db.Rows(all), model);
    ASSERT_EQ(db.Exec("DROP TABLE d"), SQLITE_OK);
    ASSERT_EQ(std::remove(dir.File("d.fil").c_str()), 0);
  }
}

}  // namespace
