// The dump's CSV, as RFC 4180 writes it or as a spreadsheet wants it: a
// header row, then a row a record; texts always quoted when empty (so
// PostgreSQL's COPY reads '' and not NULL), bytes as \x hex. For a
// spreadsheet: another delimiter, decimal commas, a UTF-8 byte order mark,
// CR LF line ends, or texts in a code page (Windows-1252, Latin-1, 850),
// where a character the page lacks stops the dump naming the record and
// the column.
#pragma once

#include <memory>

#include "formats.h"

namespace tolvex_cli {

std::unique_ptr<Writer> MakeCsvWriter(const DumpRequest& request, Sink& sink);

}  // namespace tolvex_cli
