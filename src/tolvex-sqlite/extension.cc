// The loadable extension's entry point: SQLite finds it by the module's file
// name (libtolvex_sqlite -> sqlite3_tolvexsqlite_init), takes the routines
// the loading SQLite offers and registers the module on the connection.
#include "module.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_tolvexsqlite_init(
    sqlite3* db, char** /*error*/, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return tolvex_sqlite::Register(db);
}
