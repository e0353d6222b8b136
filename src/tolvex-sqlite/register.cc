// The one call an embedder that links SQLite makes to have the module.
#include "module.h"
#include "tolvex_sqlite.h"

extern "C" int tolvex_sqlite_register(sqlite3* db) { return tolvex_sqlite::Register(db); }
