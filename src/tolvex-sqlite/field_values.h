// One field of a record as an SQLite value, both ways: texts come out as
// UTF-8 from code page 850, integers and floats as numbers, byte runs as
// blobs; a value goes in only when it fits its field exactly (width, range,
// a character CP850 has), checked by the tool's own encoder, so the table
// and `tolvex load` accept and refuse the same values. NULL stands for the
// field's zero: an empty text, 0, zero bytes.
#pragma once

#include <cstdint>
#include <string>

#include "layout.h"
#include "sqlite_api.h"

namespace tolvex_sqlite {

// Makes column `c` of `rec` the result of `ctx`; `scratch` is reused for
// texts that need converting.
void ResultField(sqlite3_context* ctx, const tolvex_cli::Column& c, const uint8_t* rec,
                 std::string& scratch);

// Puts `v` into column `c` of `rec`. False with the reason, which names the
// column, in `error`; `rec` is then as it was.
bool StoreField(const tolvex_cli::Column& c, sqlite3_value* v, uint8_t* rec, std::string* error);

// Whether `v` is what column `c` of `rec` already holds, so that an UPDATE
// leaves that field's bytes (those after a text's NUL included) untouched.
bool SameField(const tolvex_cli::Column& c, sqlite3_value* v, const uint8_t* rec,
               std::string& scratch);

}  // namespace tolvex_sqlite
