// convert built without SQLite's library: SQLite databases cannot be written.
#include "convert_target.h"

namespace tolvex_cli {

bool WriteSqlite(const std::vector<ConvertSource>&, const TargetOptions& o, Io io,
                 std::vector<TableWritten>*) {
  io.err << "tolvex: " << o.path
         << ": this tolvex was built without SQLite's library; --dialect postgresql "
            "writes a script\n";
  return false;
}

}  // namespace tolvex_cli
