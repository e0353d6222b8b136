// Writes the program's CP850 texts to standard output, as UTF-8 when the
// user's locale is UTF-8 and as raw bytes otherwise.
#pragma once

#include <string_view>

namespace sorvin {

void WriteText(std::string_view cp850_text);

}  // namespace sorvin
