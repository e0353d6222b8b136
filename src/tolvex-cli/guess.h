// A guess at a record's C declaration from the bytes of sample records, for
// files of an unknown program: texts that end in a NUL (with the zeros or
// stale bytes behind them), doubles and floats of plausible size and
// decimals, 4-, 2- and 1-byte integers, and runs of zeros. The result parses as a layout of exactly
// the record's size; the names only say where a member lies, for the user to rename.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex_cli {

std::string GuessDeclaration(const std::vector<std::vector<uint8_t>>& records, int32_t size,
                             const std::string& source);

}  // namespace tolvex_cli
