// Which SQLite the extension's code calls. Built as a loadable module
// (TOLVEX_SQLITE_LOADABLE), every sqlite3_* call goes through the routines
// the loading SQLite hands over (sqlite3ext.h); built for an embedder, the
// same code calls the SQLite the program links.
#pragma once

#ifdef TOLVEX_SQLITE_LOADABLE
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
