// The tables of Windows-1252 and Latin-1, and the UTF-8 steps they share
// with code page 850.
#include "code_pages.h"

#include <cctype>
#include <cstdio>

#include "cp850.h"

namespace cp850 {
namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest is Latin-1. The undefined
// bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for their C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

}  // namespace

// Lower-cases a copy of the name and compares it with whole spellings, so "CP1252" matches but "
// cp1252" does not. The cast to unsigned char matters because std::tolower is undefined for
// negative values. An unknown name leaves *out untouched.
bool EncodingNamed(std::string_view name, Encoding* out) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "utf-8" || n == "utf8") {
    *out = Encoding::kUtf8;
  } else if (n == "cp1252" || n == "windows-1252") {
    *out = Encoding::kCp1252;
  } else if (n == "latin1" || n == "latin-1" || n == "iso-8859-1") {
    *out = Encoding::kLatin1;
  } else if (n == "cp850") {
    *out = Encoding::kCp850;
  } else {
    return false;
  }
  return true;
}

const char* EncodingName(Encoding e) {
  switch (e) {
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kCp1252:
      return "Windows-1252";
    case Encoding::kLatin1:
      return "Latin-1";
    case Encoding::kCp850:
      return "code page 850";
  }
  // Reached only if `e` holds a value outside the enum, since each enumerator returns above.
  return "";
}

char32_t DecodeByte(Encoding e, unsigned char b) {
  if (e == Encoding::kCp850) return ToUnicode(b);
  // Byte 0x93 reads entry 0x13 (19) and gives U+201C. From 0xA0 up the byte is its own code point,
  // as in Latin-1.
  if (e == Encoding::kCp1252 && b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// ASCII is settled first because the pages agree on it. Use *out only when the result is true.
bool EncodeCodePoint(Encoding e, char32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    *out = static_cast<unsigned char>(cp);
    return true;
  }
  switch (e) {
    case Encoding::kCp850:
      *out = FromUnicode(cp);
      // FromUnicode answers '?' for a missing character. A real '?' is below 0x80 and was handled
      // above, so here it can only mean "not in the page".
      return *out != '?';
    case Encoding::kCp1252:
      // The table comes before the Latin-1 range: U+20AC is found at index 0 and gives 0x80.
      // U+0080 is in neither, so it fails.
      for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == cp) {
          *out = static_cast<unsigned char>(0x80 + i);
          return true;
        }
      }
      if (cp >= 0xA0 && cp <= 0xFF) {
        *out = static_cast<unsigned char>(cp);
        return true;
      }
      return false;
    case Encoding::kLatin1:
      *out = static_cast<unsigned char>(cp);
      return cp <= 0xFF;
    case Encoding::kUtf8:
      break;
  }
  return false;
}

// Picks the length by the size of `cp`, then emits six bits per trailing byte: U+20AC becomes E2
// 82 AC. `cp` must already be a valid code point.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool NextCodePoint(std::string_view s, size_t* pos, char32_t* cp) {
  const auto lead = static_cast<unsigned char>(s[*pos]);
  // Needs *pos < s.size(). Stepping over the lead byte before any check lets a caller go on after
  // a failure without looping on the same byte.
  ++*pos;
  if (lead < 0x80) {
    *cp = lead;
    return true;
  }
  int need;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    *cp = lead & 0x1F, need = 1, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    *cp = lead & 0x0F, need = 2, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    *cp = lead & 0x07, need = 3, min = 0x10000;
  } else {
    return false;
  }
  // A local position, so a sequence that fails halfway leaves *pos just after its lead byte.
  size_t p = *pos;
  for (; need > 0; --need, ++p) {
    if (p >= s.size() || (static_cast<unsigned char>(s[p]) & 0xC0) != 0x80) return false;
    *cp = (*cp << 6) | (static_cast<unsigned char>(s[p]) & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (*cp < min || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return false;
  *pos = p;
  return true;
}

std::string DescribeCodePoint(char32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  // Controls would break the message's line; they show by their number.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return code;
  std::string out = "'";
  AppendUtf8(cp, &out);
  return out + "' (" + code + ")";
}

}  // namespace cp850
