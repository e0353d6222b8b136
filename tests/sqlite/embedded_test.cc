// The module registered by a program that links SQLite itself (one call),
// driven with random changes against a model of the records: rowids stay
// the records' own through insertions, deletions and moves, and savepoints
// rolled back give back exactly the records they began with. It runs under
// the sanitizers, unlike the tests that load the module into other programs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/scratch.h"
#include "sqlite_db.h"

namespace {

using tolvex_test::Db;

// The model: records in logical order, each with the rowid it was given.
using Model = std::vector<std::pair<std::string, std::string>>;  // rowid, name

std::vector<std::string> Listing(const Model& m) {
  std::vector<std::string> out;
  for (const auto& [rowid, name] : m) out.push_back(rowid + "|" + name);
  return out;
}

TEST(EmbeddedTable, RowidsFollowTheirRecordsThroughRandomChanges) {
  tolvex_test::TempDir dir;
  Db db;
  ASSERT_EQ(
      db.Exec("CREATE VIRTUAL TABLE d USING tolvex(file='" + dir.File("d.fil") + "', create=1)"),
      SQLITE_OK);
  Model model;
  std::mt19937 rng(7);
  for (int step = 0; step < 600; ++step) {
    const int n = static_cast<int>(model.size());
    const int what = n < 5 ? 0 : static_cast<int>(rng() % 4);
    const int pos = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    const std::string name = "r" + std::to_string(step);
    if (what == 0 || what == 3) {  // insert at a position, or append
      const std::string at = what == 0 ? std::to_string(pos) : "NULL";
      ASSERT_EQ(db.Exec("INSERT INTO d(nombre, position) VALUES ('" + name + "', " + at + ")"),
                SQLITE_OK);
      const std::string rowid = db.Rows("SELECT last_insert_rowid()")[0];
      model.insert(what == 0 ? model.begin() + pos : model.end(), {rowid, name});
    } else if (what == 1) {  // delete by rowid
      const int k = pos % n;
      ASSERT_EQ(db.Exec("DELETE FROM d WHERE rowid = " + model[static_cast<size_t>(k)].first),
                SQLITE_OK);
      model.erase(model.begin() + k);
    } else {  // move by rowid
      const int k = pos % n, to = static_cast<int>(rng() % static_cast<unsigned>(n));
      ASSERT_EQ(db.Exec("UPDATE d SET position = " + std::to_string(to) +
                        " WHERE rowid = " + model[static_cast<size_t>(k)].first),
                SQLITE_OK);
      auto moved = model[static_cast<size_t>(k)];
      model.erase(model.begin() + k);
      model.insert(model.begin() + to, moved);
    }
    if (step % 50 == 0) {
      ASSERT_EQ(db.Rows("SELECT rowid, nombre FROM d"), Listing(model)) << "step " << step;
    }
  }
  EXPECT_EQ(db.Rows("SELECT rowid, nombre FROM d"), Listing(model));
  EXPECT_EQ(db.Rows("SELECT rowid, nombre FROM d ORDER BY position DESC").front(),
            Listing(model).back());
}

TEST(EmbeddedTable, NestedSavepointsRollBackToWhatTheyBeganWith) {
  tolvex_test::TempDir dir;
  Db db;
  ASSERT_EQ(
      db.Exec("CREATE VIRTUAL TABLE d USING tolvex(file='" + dir.File("d.fil") + "', create=1)"),
      SQLITE_OK);
  ASSERT_EQ(db.Exec("INSERT INTO d(nombre, Grupo) VALUES ('a', 1), ('b', 2), ('c', 3)"), SQLITE_OK);
  const auto start = db.Rows("SELECT rowid, nombre, Grupo FROM d");
  ASSERT_EQ(db.Exec("BEGIN; UPDATE d SET Grupo = 10 WHERE nombre = 'a'; SAVEPOINT one;"
                    "DELETE FROM d WHERE nombre = 'b'; INSERT INTO d(nombre, position) VALUES "
                    "('x', 0)"),
            SQLITE_OK);
  const auto at_two = db.Rows("SELECT rowid, nombre, Grupo FROM d");
  ASSERT_EQ(db.Exec("SAVEPOINT two; UPDATE d SET position = 2 WHERE nombre = 'x';"
                    "DELETE FROM d; INSERT INTO d(nombre) VALUES ('y')"),
            SQLITE_OK);
  ASSERT_EQ(db.Exec("ROLLBACK TO two"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT rowid, nombre, Grupo FROM d"), at_two);
  ASSERT_EQ(db.Exec("ROLLBACK TO one; RELEASE one"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT nombre, Grupo FROM d"),
            (std::vector<std::string>{"a|10", "b|2", "c|3"}));
  ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT rowid, nombre, Grupo FROM d"), start);
}

TEST(EmbeddedTable, ASecondTableOnTheSameFileIsBusy) {
  tolvex_test::TempDir dir;
  Db db;
  const std::string create = "(file='" + dir.File("d.fil") + "', create=1)";
  ASSERT_EQ(db.Exec("CREATE VIRTUAL TABLE d USING tolvex" + create), SQLITE_OK);
  std::string error;
  EXPECT_EQ(db.Exec("CREATE VIRTUAL TABLE e USING tolvex" + create, &error), SQLITE_BUSY);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  ASSERT_EQ(db.Exec("DROP TABLE d"), SQLITE_OK);  // lets go of the file, which stays
  EXPECT_EQ(db.Exec("CREATE VIRTUAL TABLE e USING tolvex" + create), SQLITE_OK);
}

}  // namespace
