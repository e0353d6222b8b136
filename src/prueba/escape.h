// Every escape sequence the console knows, written or read, in one place.
//
// Written to the terminal (the only ones this program sends):
//   ESC [ H    cursor to the top left corner    } together: clear screen
//   ESC [ 2 J  erase the whole screen           } (kClearScreen)
//
// Read from a key (the forms of ECMA-48), each taken whole as one key that
// no command uses:
//   ESC [ P... F   control sequence: any run of parameter and intermediate
//                  bytes (0x20-0x3F), then one final byte (0x40-0x7E).
//                  Arrows ESC [ A..D, Shift+Up ESC [ 1 ; 2 A, Insert ESC [ 2 ~,
//                  Delete ESC [ 3 ~, PgUp ESC [ 5 ~, PgDn ESC [ 6 ~,
//                  F5 ESC [ 1 5 ~, Home ESC [ H ...
//   ESC O P... F   single shift three and its final byte (0x40-0x7E), with
//                  the same run of bytes 0x20-0x3F allowed before it:
//                  F1 ESC O P, arrows in application mode ESC O A, Shift+F1
//                  of older terminals ESC O 2 P ...
//   ESC [ [ F      F1 to F5 of the Linux console (ESC [ [ A .. ESC [ [ E).
//   ESC            followed by any other byte, by the end of input, or by
//                  nothing within kGapMs: a lone Escape, one key; the byte
//                  after it is a key of its own.
// A sequence ends at its final byte. A byte that has no place in it (a
// control byte, DEL, a byte above 0x7F), the end of input or a gap of kGapMs
// also end it; the bytes taken so far are still the one key, and that byte is
// left for the next read. The rule depends on the bytes and on the gap only,
// so a terminal and a pipe are read alike.
#pragma once

#include <string_view>

namespace prueba::escape {

inline constexpr int kEsc = 0x1B;
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// How long the next byte of a sequence may keep the reader waiting. A
// terminal sends a key's sequence in one piece, so its bytes come together;
// a lone Escape is known after this pause.
inline constexpr int kGapMs = 200;

// Follows the bytes after an ESC.
class SequenceReader {
 public:
  enum class Step {
    kMore,     // the byte belongs to the sequence, which goes on
    kLast,     // the byte belongs to the sequence and ends it
    kNotPart,  // the byte is not part of it: the sequence ended before it
  };

  Step Next(int byte);
  // Nothing but the ESC has been taken.
  bool Lone() const { return state_ == State::kAfterEsc; }

 private:
  enum class State { kAfterEsc, kIntroduced, kMiddle, kLinuxFunction, kDone };
  State state_ = State::kAfterEsc;
};

}  // namespace prueba::escape
