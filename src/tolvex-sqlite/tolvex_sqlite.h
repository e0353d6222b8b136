// Live SQL on a data file: the SQLite virtual-table module "tolvex".
//
//   CREATE VIRTUAL TABLE clientes USING tolvex(file='clientes.fil',
//       layout='clientes.h', struct='FICHA');
//
// A program that links SQLite itself registers the module on a connection
// with one call; the sqlite3 shell and Python load it as an extension
// (.load ./libtolvex_sqlite, load_extension). The table reads and changes
// the file in place through the engine, one engine transaction per SQLite
// transaction; man 3 tolvex-sqlite says what each option and statement does.
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the module "tolvex" on `db`: SQLITE_OK or SQLite's error code.
int tolvex_sqlite_register(sqlite3* db);

#ifdef __cplusplus
}
#endif
