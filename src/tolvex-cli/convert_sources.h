// What convert makes of each FILE before anything is written: its layout,
// its table's name, whether it is read by salvage, or why it is left out.
//
// The layout of a file is the first of: --layout; the layout saved beside
// it (FILE-layout.h); a header in --headers DIR of the file's base name,
// without case (clientes.fil: CLIENTES.H); the console program's record when
// the file's header names that program; with --guess, the declaration
// guessed from its records. Without one the file is left out.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "formats.h"
#include "layout_choice.h"

namespace tolvex_cli {

struct SourceOptions {
  LayoutArgs layout;
  std::string headers;  // --headers DIR, "" for none
  bool guess = false;
  bool salvage = false;
  Dialect dialect = Dialect::kSqlite;
  bool keep_case = false;
};

struct ConvertSource {
  std::string path;
  Opened opened;  // held open from the plan to the write
  Layout layout;
  std::string table;     // unique among the sources (case aside)
  bool salvage = false;  // damaged: what salvage can read goes in
  std::string skipped;   // why it is left out, "" when it goes in
  int status = kExitOk;  // its share of the exit status
};

// The header in `dir` named as `file`'s base name with ".h", without case;
// "" for none.
std::string HeaderFor(const std::string& dir, const std::string& file);

// Every file, planned; what was chosen without being asked for (a saved
// layout, a header found, a guess) is said on io.err.
std::vector<ConvertSource> PlanSources(const std::vector<std::string>& files,
                                       const SourceOptions& o, Io io);

}  // namespace tolvex_cli
