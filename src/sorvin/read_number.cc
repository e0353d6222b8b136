// A small "%d" reader that wraps to 16 bits instead of overflowing.
#include "read_number.h"

#include <cctype>

namespace sorvin {

std::optional<int16_t> ReadInt16(std::FILE* in) {
  int c = std::fgetc(in);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in);

  const bool negative = c == '-';
  if (c == '-' || c == '+') c = std::fgetc(in);

  // Unsigned 16-bit arithmetic keeps the low 16 bits of any digit string.
  uint16_t value = 0;
  bool any_digit = false;
  for (; c != EOF && std::isdigit(c); c = std::fgetc(in)) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    any_digit = true;
  }
  if (c != EOF) std::ungetc(c, in);
  if (!any_digit) return std::nullopt;
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

}  // namespace sorvin
