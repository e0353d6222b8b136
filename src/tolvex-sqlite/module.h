// The module "tolvex" itself, behind both ways of registering it.
#pragma once

#include "sqlite_api.h"

namespace tolvex_sqlite {

// Registers the module on `db`: SQLITE_OK or SQLite's code.
int Register(sqlite3* db);

}  // namespace tolvex_sqlite
