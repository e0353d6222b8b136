// The arguments of CREATE VIRTUAL TABLE ... USING tolvex(...): name=value
// pairs, the value bare or quoted as an SQL string ('it''s') or identifier.
// Unknown names and malformed values are refused with the reason, never
// ignored, so a mistyped option cannot silently change what the table does.
#pragma once

#include <string>
#include <vector>

#include "layout.h"

namespace tolvex_sqlite {

struct TableOptions {
  std::string file;              // the data file, relative to the working directory
  std::string layout = "dummy";  // "dummy", a C declaration or a header file
  tolvex_cli::LayoutOptions layout_options;
  bool durable = false;    // durable=1: every commit reaches the disk
  bool read_only = false;  // mode=ro: no statement may change the file
  bool create = false;     // create=1: a missing file is made, empty
};

// Reads `args` (each "name=value"). False with the reason in `error`.
bool ParseTableOptions(const std::vector<std::string>& args, TableOptions* out, std::string* error);

}  // namespace tolvex_sqlite
