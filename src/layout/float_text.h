// Floating-point numbers to and from text for the field values, the same on
// every build: where the standard library has the floating-point to_chars and
// from_chars, they are used; where it lacks them (the libc++ of the
// WebAssembly build), the fallback below gives byte-identical text: the
// shortest digits that read back to the same bits, laid out as to_chars lays
// them (fixed or scientific, whichever is shorter, fixed on a tie).
#pragma once

#include <charconv>

namespace tolvex_cli {

// Room enough for any result of ShortestText.
inline constexpr int kFloatTextMax = 32;

// Writes the shortest text of v at `first` (kFloatTextMax bytes of room) and
// returns its end.
char* ShortestText(char* first, double v);
char* ShortestText(char* first, float v);

// Reads a decimal number as std::from_chars does in its general format: an
// optional '-', digits with an optional point, an optional exponent; "inf"
// and "nan" in any case. No leading space or '+'.
std::from_chars_result ReadDouble(const char* first, const char* last, double& v);

// The fallbacks themselves, built everywhere so they are tested against the
// standard library where it has the real ones.
namespace fallback {
char* ShortestText(char* first, double v);
char* ShortestText(char* first, float v);
std::from_chars_result ReadDouble(const char* first, const char* last, double& v);
}  // namespace fallback

}  // namespace tolvex_cli
