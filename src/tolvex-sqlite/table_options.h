// The arguments of CREATE VIRTUAL TABLE ... USING tolvex(...): name=value
// pairs, the value bare or quoted as an SQL string ('it''s') or identifier.
// Unknown names, malformed values and an option given twice are refused
// with the reason, never ignored, so a mistyped option cannot silently
// change what the table does.
#pragma once

#include <string>
#include <vector>

#include "layout.h"

namespace tolvex_sqlite {

struct TableOptions {
  std::string file;  // the data file, relative to the working directory
  // "dummy", a C declaration or a header file; empty when not given: the
  // layout saved beside the file (FILE-layout.h), else dummy.
  std::string layout;
  tolvex_cli::LayoutOptions layout_options;
  bool durable = false;    // durable=1: every commit reaches the disk
  bool read_only = false;  // mode=ro: no statement may change the file
  bool create = false;     // create=1: a missing file is made, empty
  bool strict = false;     // strict=1: a NULL (or a column left out) is an error, not a zero
};

// Reads `args` (each "name=value"). False with the reason in `error`.
bool ParseTableOptions(const std::vector<std::string>& args, TableOptions* out, std::string* error);

}  // namespace tolvex_sqlite
