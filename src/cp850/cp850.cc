/*
 * Converts between code page 850 and Unicode through one table of the upper 128 bytes, indexed to
 * decode and searched to encode. ToUtf8 sends each byte through ToUnicode and AppendUtf8. FromUtf8
 * runs a Utf8Decoder over the whole string, so strings and streams share the same '?' rules. The
 * decoder carries an unfinished sequence from one Feed to the next, so input must end with Flush
 * or a cut-off last character vanishes silently. LocaleIsUtf8 stands apart and keeps its first
 * answer for the life of the process.
 */
#include "cp850.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "code_pages.h"

namespace cp850 {
namespace {

// Code points of bytes 0x80 to 0xFF.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

}  // namespace

char32_t ToUnicode(unsigned char b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

unsigned char FromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  // Searches the table in reverse: U+00E9 is entry 2, so it encodes to 0x82.
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return '?';
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  // Two bytes per character is only a first guess; box-drawing characters take three, and the
  // string then grows.
  out.reserve(text.size() * 2);
  for (unsigned char c : text) AppendUtf8(ToUnicode(c), &out);
  return out;
}

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  Utf8Decoder dec;
  char buf[2];
  for (unsigned char c : utf8) out.append(buf, dec.Feed(c, buf));
  out.append(buf, dec.Flush(buf));
  return out;
}

// Both slots of `out` are needed: C3 followed by 'A' writes "?A" and returns 2, while C3 A9
// returns 0 and then 1.
int Utf8Decoder::Feed(unsigned char byte, char out[2]) {
  int n = 0;
  if (need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (byte & 0x3F);
      if (--need_ > 0) return 0;
      // Overlong forms and surrogates are malformed.
      bool bad = cp_ < min_ || (cp_ >= 0xD800 && cp_ <= 0xDFFF) || cp_ > 0x10FFFF;
      out[0] = static_cast<char>(bad ? '?' : FromUnicode(cp_));
      return 1;
    }
    // The sequence broke off: it becomes '?', and this byte starts afresh.
    need_ = 0;
    out[n++] = '?';
  }
  if (byte < 0x80) {
    out[n++] = static_cast<char>(byte);
  } else if ((byte & 0xE0) == 0xC0) {
    cp_ = byte & 0x1F, need_ = 1, min_ = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    cp_ = byte & 0x0F, need_ = 2, min_ = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    cp_ = byte & 0x07, need_ = 3, min_ = 0x10000;
  } else {
    out[n++] = '?';  // a stray continuation byte or an invalid lead byte
  }
  return n;
}

int Utf8Decoder::Flush(char out[1]) {
  if (need_ == 0) return 0;
  // Clearing the count makes the decoder ready for new input and a second Flush return 0.
  need_ = 0;
  out[0] = '?';
  return 1;
}

bool LocaleIsUtf8() {
  static const bool utf8 = [] {
    // A C program starts in the "C" locale, so the environment's locale must be set before
    // nl_langinfo can report its character set.
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  }();
  return utf8;
}

}  // namespace cp850
