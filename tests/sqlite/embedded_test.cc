// The module registered by a program that links SQLite itself (one call),
// driven with random changes against a model of the records: rowids stay
// the records' own through insertions, deletions and moves, and savepoints
// rolled back give back exactly the records they began with. It runs under
// the sanitizers, unlike the tests that load the module into other programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/scratch.h"
#include "sqlite_db.h"

namespace {

using tolvex_test::Db;

// The model: records in logical order, each with the rowid it was given.
using Model = std::vector<std::pair<std::string, std::string>>;  // rowid, name

// Joins the two fields with '|' as the strings from Db::Rows do, so a listing of the model
// compares directly with a query for rowid and nombre.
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
  // A fixed seed, with results cut down by % instead of a library distribution, gives the same
  // changes on every run, so a failing step can be repeated.
  std::mt19937 rng(7);
  for (int step = 0; step < 600; ++step) {
    const int n = static_cast<int>(model.size());
    // Below five records the step is forced to insert, so the deletions and moves further down
    // never take a remainder by zero.
    const int what = n < 5 ? 0 : static_cast<int>(rng() % 4);
    // Ranges over 0..n inclusive, because an insertion may also go after the last record.
    const int pos = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    const std::string name = "r" + std::to_string(step);
    if (what == 0 || what == 3) {  // insert at a position, or append
      const std::string at = what == 0 ? std::to_string(pos) : "NULL";
      ASSERT_EQ(db.Exec("INSERT INTO d(nombre, position) VALUES ('" + name + "', " + at + ")"),
                SQLITE_OK);
      // The model takes the rowid the table chose; what is tested is that it stays with the same
      // name from then on.
      const std::string rowid = db.Rows("SELECT last_insert_rowid()")[0];
      model.insert(what == 0 ? model.begin() + pos : model.end(), {rowid, name});
    } else if (what == 1) {  // delete by rowid
      // pos can equal n, which is no record, so it wraps: with n = 5, pos = 5 picks record 0.
      const int k = pos % n;
      ASSERT_EQ(db.Exec("DELETE FROM d WHERE rowid = " + model[static_cast<size_t>(k)].first),
                SQLITE_OK);
      model.erase(model.begin() + k);
    } else {  // move by rowid
      // The target is the position the record has after the move, 0..n-1. The model therefore
      // erases first and inserts second: moving a to 2 in a, b, c gives b, c, then b, c, a.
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
  // Deletion needs five records, so at least four remain here and both front() and back() have an
  // element.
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
  // The rowids are part of the comparison, so a rollback that restored the values under new rowids
  // would fail.
  const auto start = db.Rows("SELECT rowid, nombre, Grupo FROM d");
  // The change to a comes before SAVEPOINT one and must outlive the rollback to it; the deletion
  // of b and the insertion of x come after it and must not.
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
  // ROLLBACK TO leaves the savepoint itself open, so RELEASE is needed to remove it. The outer
  // BEGIN still holds, so nothing is committed and the last ROLLBACK can bring a back from 10 to
  // 1.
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
  // The statement refused above now succeeds unchanged, so only the hold of d on the file stood in
  // its way.
  EXPECT_EQ(db.Exec("CREATE VIRTUAL TABLE e USING tolvex" + create), SQLITE_OK);
}

}  // namespace

static std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// SQLite takes no status from a table's disconnect, so a close whose sync
// fails (EIO, injected by strace into the connection's last sync) is said in
// SQLite's error log. The test runs itself as the child that strace watches.
TEST(EmbeddedTable, AFailedSyncAtTheCloseGoesToTheLog) {
  // Set only by the command that run builds below: with it the process plays the child, without it
  // the parent.
  if (const char* file = std::getenv("TOLVEX_CLOSE_CHILD")) {
    // SQLite accepts this setting only before it is initialized, hence ahead of the Db. The +
    // turns the lambda into a plain function pointer, which a variadic call needs.
    sqlite3_config(
        SQLITE_CONFIG_LOG,
        +[](void*, int code, const char* message) {
          std::fprintf(stderr, "log %d: %s\n", code, message);
        },
        nullptr);
    Db db;
    ASSERT_EQ(db.Exec(std::string("CREATE VIRTUAL TABLE d USING tolvex(file='") + file +
                      "', create=1); INSERT INTO d(nombre) VALUES ('ana');"),
              SQLITE_OK);
    // db is destroyed on this return, and the close under test happens then, with the log callback
    // still in place.
    return;
  }
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  tolvex_test::TempDir dir;
  const std::string trace = dir.File("trace.txt"), err = dir.File("err.txt");
  // Both runs write the same trace and error files, so each must be read before the next run. Leak
  // detection is turned off because LeakSanitizer does not work under ptrace, which strace uses;
  // other ASAN_OPTIONS are kept.
  auto run = [&](const std::string& file, const std::string& inject) {
    const std::string cmd = "TOLVEX_CLOSE_CHILD='" + dir.File(file) +
                            "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                            "strace -f -qq -o '" +
                            trace + "' -e trace=fsync,fdatasync " + inject + " '" +
                            ::testing::internal::GetArgvs()[0] +
                            "' --gtest_filter=EmbeddedTable.AFailedSyncAtTheCloseGoesToTheLog "
                            ">/dev/null 2>'" +
                            err + "'";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(run("counted.fil", ""), 0);
  std::string last;
  int count = 0;
  const std::string seen = ReadAll(trace);
  // Finds which of the two calls comes last in the trace and how often it occurs, since strace's
  // when= counts the calls of the injected name. For fdatasync, fsync, fdatasync the result is
  // fdatasync and 2.
  for (const char* name : {"fdatasync(", "fsync("}) {
    const size_t at = seen.rfind(name);
    if (at == std::string::npos || (!last.empty() && at < seen.rfind(last + "("))) continue;
    last = std::string(name, std::strlen(name) - 1);
    count = 0;
    for (size_t p = seen.find(name); p != std::string::npos; p = seen.find(name, p + 1)) ++count;
  }
  ASSERT_FALSE(last.empty()) << seen;
  EXPECT_EQ(ReadAll(err).find("log"), std::string::npos);
  // A new file name lets the child start from no file again, so its syncs repeat those counted and
  // the last one fails.
  run("failed.fil", "-e inject=" + last + ":error=EIO:when=" + std::to_string(count));
  EXPECT_NE(ReadAll(trace).find("INJECTED"), std::string::npos);
  const std::string said = ReadAll(err);
  // 10 is SQLITE_IOERR, printed by the child's log callback.
  EXPECT_NE(said.find("log 10: tolvex: closing " + dir.File("failed.fil") + " failed: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("the changes may not be on the disk"), std::string::npos) << said;
}
