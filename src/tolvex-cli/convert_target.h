// Where convert writes the planned sources: a SQLite database file (through
// SQLite's C library), or one PostgreSQL script (to OUT, or straight into
// psql). Each is all or nothing: one transaction holds every table, and on
// any failure the database is left as it was (a database file that did not
// exist is not left behind).
#pragma once

#include <string>
#include <vector>

#include "convert_sources.h"
#include "io.h"

namespace tolvex_cli {

// What is done with a table that is there already.
enum class Existing { kRefuse, kReplace, kAppend };

struct TargetOptions {
  std::string path;        // the database, or the script's OUT ("" for standard output)
  std::string connection;  // PostgreSQL: psql's connection, "" for a script
  Existing existing = Existing::kRefuse;
  bool keep_case = false;
};

struct TableWritten {
  std::string table;
  std::string path;
  int64_t rows = 0;
  int64_t skipped = 0;  // salvage: entries and slots passed over
};

// Writes the sources that are not left out. True with a row a table on
// success; false with the reason said on io.err.
bool WriteSqlite(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
                 std::vector<TableWritten>* written);
bool WritePostgresql(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
                     std::vector<TableWritten>* written);

}  // namespace tolvex_cli
