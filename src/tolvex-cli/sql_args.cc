// The SQL options of dump and schema.
#include "sql_args.h"

#include <filesystem>

#include "sql_names.h"

namespace tolvex_cli {

// Binds the SQL options to the fields of SqlArgs, which Fill later copies into a DumpRequest. A
// callback records its option in first_given only once the value is accepted, and later options
// leave that name alone. The callbacks hold this object's address, so it must stay in place while
// they can run.
void SqlArgs::Declare(OptionSet& set) {
  auto given = [this](const char* name) {
    if (first_given.empty()) first_given = name;
  };
  set.Value("--dialect", [this, given](const std::string& value, std::string* error) {
    if (!ParseDialect(value, &dialect, error)) return false;
    given("--dialect");
    return true;
  });
  set.Value("--table", [this, given](const std::string& value, std::string* error) {
    if (value.empty()) {
      *error = "--table needs a name";
      return false;
    }
    table = value;
    given("--table");
    return true;
  });
  set.Flag("--replace", [this, given](std::string*) {
    replace = true;
    given("--replace");
    return true;
  });
  set.Flag("--keep-case", [this, given](std::string*) {
    keep_case = true;
    given("--keep-case");
    return true;
  });
}

bool ParseDialect(const std::string& value, Dialect* dialect, std::string* error) {
  // Past this check the value is one of the two names, so whatever is not sqlite means PostgreSQL.
  if (!OneOf("--dialect", value, {"sqlite", "postgresql"}, error)) return false;
  *dialect = value == "sqlite" ? Dialect::kSqlite : Dialect::kPostgresql;
  return true;
}

void SqlArgs::Fill(const std::string& file, DumpRequest* request) const {
  request->dialect = dialect;
  if (!table.empty()) {
    request->table = table;
  } else {
    // Without --table, data/clients.dat gives the table clients; an empty path has no stem and
    // gives records.
    const std::string stem = std::filesystem::path(file).stem().string();
    request->table = stem.empty() ? "records" : stem;
  }
  request->replace = replace;
  request->keep_case = keep_case;
}

void SayNameChanges(const DumpRequest& request, Io io) {
  for (const std::string& change : MakeSqlNames(request).changes) {
    io.err << "tolvex: in SQL, " << change << "\n";
  }
}

}  // namespace tolvex_cli
