// The names a table and its columns take in SQL.
//
// PostgreSQL folds an unquoted name to lower case, so a column declared
// `DNI` is created as `dni` (what its users type, and what xBase converters
// make), unless the case is kept on request, and then quoted. A folded name
// that is a reserved word of PostgreSQL gets a '_' (`order_`), and a name
// that a column before it already took gets "_2", "_3" ... (SQLite, whose
// names ignore case, gets these too, with the case kept). Every such change
// is listed, so the user knows what to type. The tool's dumps and the SQLite
// module's tables take their names from here, so both name a layout alike.
#pragma once

#include <string>
#include <vector>

#include "layout.h"

namespace tolvex_cli {

struct SqlNames {
  std::string table;
  std::vector<std::string> columns;  // one per layout column
  // Each name made unique: "column Order is order_ (order is a reserved word)".
  std::vector<std::string> changes;
};

// The names of `table` and of the layout's columns in `dialect`; `taken`
// are the names of columns added beside the layout's, which keep them.
SqlNames MakeSqlNames(const std::string& table, const Layout& layout, Dialect dialect,
                      bool keep_case, const std::vector<std::string>& taken);

}  // namespace tolvex_cli
