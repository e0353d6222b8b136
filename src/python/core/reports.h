// What the tool reports of a file, for Python: info's lines, check's
// findings, the deleted records a dump --deleted shows and what dump
// --salvage reads out of a damaged file. Each runs the tool's own code on
// the file as the next open will leave it, reading only.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "layout.h"

namespace tolvex_python {

namespace py = pybind11;

// info's lines as (label, value) pairs, in the order the tool prints them.
py::list InfoLines(const std::string& path);
// check's findings, one line each; empty for a sound file.
py::list CheckFindings(const std::string& path);
// The deleted records not yet reused, top of the free stack first, as
// (state, slot, values).
py::list DeletedRecords(const std::string& path, const tolvex_cli::Layout& layout);
// The layout's name and field names, every record that can still be read as
// (state, slot, values), and the notes on what was passed over.
py::tuple SalvageRecords(const std::string& path, const std::optional<std::string>& layout,
                         const tolvex_cli::LayoutOptions& options, bool deleted);

}  // namespace tolvex_python
