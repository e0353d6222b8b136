// JSON text for the dump: strings quoted and escaped so that any UTF-8 input,
// control characters included, comes out as a valid JSON string.
#pragma once

#include <string>
#include <string_view>

namespace tolvex_cli {

// `utf8` as a JSON string literal, quotes included. Bytes of 0x80 and above
// pass unchanged; the caller hands in valid UTF-8.
std::string JsonString(std::string_view utf8);

}  // namespace tolvex_cli
