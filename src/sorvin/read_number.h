// Reads one decimal integer the way "%d" does, kept to 16 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace sorvin {

// Skips white space, then reads an optional sign and at least one digit.
// Values outside 16 bits wrap, as the 16-bit original stored them. Returns
// nothing when no number is there; the byte that stopped it stays unread.
std::optional<int16_t> ReadInt16(std::FILE* in);

}  // namespace sorvin
