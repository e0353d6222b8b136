// A program outside this tree that links SQLite itself and the installed
// SQLite module (pkg-config tolvex-sqlite): it registers the module, makes the
// data file named on its command line through SQL and prints what it reads
// back.
#include <sqlite3.h>
#include <tolvex/tolvex_sqlite.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || tolvex_sqlite_register(db) != SQLITE_OK) {
    return 1;
  }
  const std::string sql = "CREATE VIRTUAL TABLE d USING tolvex(file='" + std::string(argv[1]) +
                          "', create=1);"
                          "INSERT INTO d(nombre, apellidos, DNI, Grupo)"
                          " VALUES ('Eva', 'Muñoz', 7, 2), ('Ana', 'Peña', 3, 1);";
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT nombre, apellidos, DNI FROM d ORDER BY DNI", -1, &st,
                         nullptr) != SQLITE_OK) {
    return 1;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::printf("%s %s %d\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                sqlite3_column_int(st, 2));
  }
  sqlite3_finalize(st);
  return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}
