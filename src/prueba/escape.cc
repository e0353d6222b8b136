// The key side of the escape-sequence rule (see escape.h): which byte after
// an ESC belongs to the key, which ends it, which is left for the next read.
#include "escape.h"

namespace prueba::escape {
namespace {

bool IsMiddle(int c) { return c >= 0x20 && c <= 0x3F; }
bool IsFinal(int c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

SequenceReader::Step SequenceReader::Next(int byte) {
  switch (state_) {
    case State::kAfterEsc:
      if (byte != '[' && byte != 'O') return Step::kNotPart;
      state_ = byte == '[' ? State::kIntroduced : State::kMiddle;
      return Step::kMore;
    case State::kIntroduced:
      if (byte == '[') {
        state_ = State::kLinuxFunction;
        return Step::kMore;
      }
      [[fallthrough]];
    case State::kMiddle:
      if (IsMiddle(byte)) {
        state_ = State::kMiddle;
        return Step::kMore;
      }
      [[fallthrough]];
    case State::kLinuxFunction:
      if (!IsFinal(byte)) return Step::kNotPart;
      state_ = State::kDone;
      return Step::kLast;
    case State::kDone:
      break;
  }
  return Step::kNotPart;
}

}  // namespace prueba::escape
