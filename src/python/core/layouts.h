// The layout a file's records are read with from Python, chosen as the tool
// chooses it: the one given, else the one saved beside the file, else dummy
// for the console program's files, else one column of raw bytes.
#pragma once

#include <optional>
#include <string>

#include "layout.h"
#include "tolvex/tolvex.h"

namespace tolvex_python {

// `header` is null when the file has none with a usable record size. A
// layout that cannot be made, or whose size is not the header's, is a
// ValueError naming both sizes.
tolvex_cli::Layout LayoutForFile(const std::string& path, const std::optional<std::string>& given,
                                 const tolvex_cli::LayoutOptions& options, const Header* header);

}  // namespace tolvex_python
