// Code page 850 <-> UTF-8.
//
// The programs' texts and the stored records are CP850 bytes, as the DOS
// original wrote them. On a UTF-8 terminal they are shown as UTF-8, and typed
// UTF-8 is turned back into CP850 before it reaches a record, so data files
// stay byte-compatible. Bytes below 0x80 are ASCII in both and pass unchanged.
//
// Guarantees: ToUtf8 never fails; every byte 0x80..0xFF maps to exactly one
// code point and back. FromUtf8 and Utf8Decoder turn any code point that
// CP850 lacks, and any malformed UTF-8 sequence, into a single '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp850 {

// The Unicode code point that CP850 byte `b` stands for.
char32_t ToUnicode(unsigned char b);

// The CP850 byte for `cp`, or '?' when the code page has no such character.
unsigned char FromUnicode(char32_t cp);

// CP850 bytes to UTF-8.
std::string ToUtf8(std::string_view text);

// UTF-8 to CP850 bytes (whole strings; see Utf8Decoder for streams).
std::string FromUtf8(std::string_view utf8);

// Decodes UTF-8 one byte at a time, for input that arrives in pieces.
class Utf8Decoder {
 public:
  // Feeds one byte. Returns the number of CP850 bytes written to out[0..1]:
  // 0 while a sequence is incomplete, 1 for a finished character, 2 when a
  // broken sequence is followed by a byte that starts afresh.
  int Feed(unsigned char byte, char out[2]);
  // True while a multi-byte sequence has been started but not finished.
  bool Pending() const { return need_ > 0; }
  // Ends a pending sequence at end of input; returns 1 and writes '?' if one
  // was pending, else 0.
  int Flush(char out[1]);

 private:
  char32_t cp_ = 0;
  int need_ = 0;
  char32_t min_ = 0;
};

// True when the user's locale (LC_CTYPE from the environment) uses UTF-8.
// Calls setlocale(LC_CTYPE, "") the first time.
bool LocaleIsUtf8();

}  // namespace cp850
