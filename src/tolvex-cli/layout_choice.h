// Which layout a command reads a file with: --layout when given; else the
// layout saved beside the file by 'tolvex layout FILE --save' (FILE-layout.h);
// else dummy for the console program's own files, and one column of raw
// bytes for any other.
#pragma once

#include <string>

#include "args.h"
#include "layout.h"
#include "tolvex/tolvex.h"

namespace tolvex_cli {

// The name a layout is saved under beside `file`: "clientes.fil-layout.h".
std::string SavedLayoutName(const std::string& file);

// Whether a layout for `o.file` is given or saved, so it is no guess.
bool LayoutKnown(const Options& o);

// The layout for the options and the file's header (null when there is
// none, or its record size is broken). `note` says which was taken when it
// was not asked for by --layout, and what the declaration's reader noted
// (one line each). False with the reason.
bool LayoutFor(const Options& o, const Header* h, Layout* layout, std::string* error,
               std::string* note);

// Whether the file's header is the console program's own.
bool IsDummyFile(const Header& h);

}  // namespace tolvex_cli
