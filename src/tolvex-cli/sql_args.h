// The options of the SQL that dump and schema write: --dialect, --table,
// --replace, --keep-case.
#pragma once

#include <string>

#include "formats.h"
#include "io.h"
#include "option_set.h"

namespace tolvex_cli {

struct SqlArgs {
  Dialect dialect = Dialect::kSqlite;
  std::string table;
  bool replace = false;     // DROP TABLE IF EXISTS first
  bool keep_case = false;   // PostgreSQL: names keep their case
  std::string first_given;  // the first of these options given, "" for none
  void Declare(OptionSet& set);
  // The request's dialect, table (by default `file`'s base name) and flags.
  void Fill(const std::string& file, DumpRequest* request) const;
};

// --dialect VALUE: sqlite or postgresql; false with the usual error.
bool ParseDialect(const std::string& value, Dialect* dialect, std::string* error);

// The names SQL gets that are not the layout's own, one line each on
// io.err, so the user knows them.
void SayNameChanges(const DumpRequest& request, Io io);

}  // namespace tolvex_cli
