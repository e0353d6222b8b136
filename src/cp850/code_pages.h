// The 8-bit code pages spreadsheets and old programs write, beside UTF-8:
// Windows-1252 (what Windows' spreadsheets save as "ANSI" in western
// Europe), ISO 8859-1 (Latin-1) and code page 850 (the DOS programs' own).
//
// Every byte of each page decodes to one code point (the five bytes that
// Windows-1252 leaves undefined to the C1 controls, as Windows itself
// does); a code point encodes to a byte only where the page has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp850 {

enum class Encoding { kUtf8, kCp1252, kLatin1, kCp850 };

// The encoding a user names: utf-8 (or utf8), cp1252 (windows-1252),
// latin1 (iso-8859-1), cp850; any case. False for another name.
bool EncodingNamed(std::string_view name, Encoding* out);

// How a message names it: "UTF-8", "Windows-1252", "Latin-1", "code page 850".
const char* EncodingName(Encoding e);

// The code point of byte `b` in an 8-bit page (not kUtf8).
char32_t DecodeByte(Encoding e, unsigned char b);

// The byte of `cp` in an 8-bit page (not kUtf8); false when the page lacks it.
bool EncodeCodePoint(Encoding e, char32_t cp, unsigned char* out);

// `cp` as UTF-8, appended to `out`.
void AppendUtf8(char32_t cp, std::string* out);

// The first code point of UTF-8 `s` at `*pos`, moving `*pos` past it; false
// (with *pos moved one byte) when the bytes there are not UTF-8.
bool NextCodePoint(std::string_view s, size_t* pos, char32_t* cp);

// "'€' (U+20AC)": a character for a message, printable or not.
std::string DescribeCodePoint(char32_t cp);

}  // namespace cp850
