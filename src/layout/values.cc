// Decoding and encoding of single fields.
#include "values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "code_pages.h"
#include "cp850.h"
#include "float_text.h"

namespace tolvex_cli {
namespace {

// UTF-8 of every CP850 byte, built once: decoding a text is a table lookup
// per byte.
struct Utf8Table {
  // Indexed by the byte's unsigned value. AppendText reads only the half from 0x80 up, since it
  // copies ASCII directly.
  std::array<std::string, 256> of;
  Utf8Table() {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      of[static_cast<size_t>(b)] = cp850::ToUtf8(std::string_view(&c, 1));
    }
  }
};

// Built on the first call and then only read, so every later field shares the one table.
const Utf8Table& Table() {
  static const Utf8Table t;
  return t;
}

// Starts at the last byte, the most significant, and shifts each lower one in: the bytes D2 04
// give 0x04D2, 1234. Going byte by byte also means p needs no alignment, which fields of a packed
// record do not have. n must be at most 8, or the high bytes are shifted out.
uint64_t LoadLe(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  for (int32_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Writes the low n bytes and silently drops the rest, so the caller checks the range first.
// Storing -2 in two bytes writes FE FF.
void StoreLe(uint8_t* p, int32_t n, uint64_t v) {
  for (int32_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Size 4 is read as a float and any other size as a double, so a float column must be 4 or 8 bytes
// wide. The bits are moved with memcpy because a pointer cast would break the aliasing rules.
// Widening a float to double is exact.
double FloatAt(const Column& c, const uint8_t* rec) {
  const uint64_t bits = LoadLe(rec + c.offset, c.size);
  if (c.size == 4) {
    float f;
    const auto b32 = static_cast<uint32_t>(bits);
    std::memcpy(&f, &b32, 4);
    return f;
  }
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The type of v decides the digits: the float nearest 0.1 is 0.1 as a float but
// 0.10000000149011612 once treated as a double.
template <typename T>
void AppendChars(std::string& out, T v) {
  char buf[kFloatTextMax];
  if constexpr (std::is_floating_point_v<T>) {
    out.append(buf, ShortestText(buf, v));
  } else {
    // to_chars writes no NUL, so the returned end pointer marks the length. Its error code is not
    // looked at; the buffer has to hold the longest integer, 20 characters.
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
}

// The -1 for anything else must be caught before digits are combined, which EncodeValue does in a
// pass of its own.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 text as code page 850 bytes; false naming (after the column's name)
// the first byte that is not UTF-8 or the first character the code page
// lacks.
bool TextToCp850(std::string_view text, std::string* bytes, std::string* error) {
  bytes->clear();
  // Enough for the whole result, as each character becomes one byte and takes at least one in
  // UTF-8.
  bytes->reserve(text.size());
  // The loop has no step of its own: the ASCII branch adds one, and NextCodePoint is handed pos to
  // move past a longer sequence.
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      bytes->push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    char32_t cp = 0;
    if (!cp850::NextCodePoint(text, &pos, &cp)) {
      char hex[8];
      // b was read before the call, so the message names the byte where the bad sequence starts,
      // wherever pos stands now.
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      *error = std::string(" has a byte that is not UTF-8: ") + hex;
      return false;
    }
    unsigned char out = 0;
    if (!cp850::EncodeCodePoint(cp850::Encoding::kCp850, cp, &out)) {
      *error = " has a character that code page 850 lacks: " + cp850::DescribeCodePoint(cp);
      return false;
    }
    bytes->push_back(static_cast<char>(out));
  }
  return true;
}

}  // namespace

void AppendText(std::string& out, const uint8_t* p, int32_t width) {
  const Utf8Table& t = Table();
  // The width is tested before the byte, so a text that fills its field with no NUL ends at the
  // field's edge and the next field is not read.
  for (int32_t i = 0; i < width && p[i] != 0; ++i) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i]);
    } else {
      out += t.of[p[i]];
    }
  }
}

void AppendHex(std::string& out, const uint8_t* p, int32_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xF];
  }
}

int64_t IntValue(const Column& c, const uint8_t* rec) {
  const uint64_t bits = LoadLe(rec + c.offset, c.size);
  if (c.kind == Kind::kUInt) return static_cast<int64_t>(bits);
  // Moves the stored sign bit up to bit 63, then shifts back arithmetically to copy it down. Two
  // bytes FE FF are 0xFFFE; with a shift of 48 they come back as -2.
  const int shift = 64 - 8 * c.size;  // sign-extend the stored width
  return static_cast<int64_t>(bits << shift) >> shift;
}

double FloatValue(const Column& c, const uint8_t* rec) { return FloatAt(c, rec); }

bool IsFinite(const Column& c, const uint8_t* rec) {
  // Other kinds answer true without the record being read.
  return c.kind != Kind::kFloat || std::isfinite(FloatAt(c, rec));
}

void AppendNumber(std::string& out, const Column& c, const uint8_t* rec) {
  const uint64_t bits = LoadLe(rec + c.offset, c.size);
  switch (c.kind) {
    case Kind::kUInt:
      // Printed from the unsigned bits, so a set top bit does not turn into a minus sign.
      AppendChars(out, bits);
      return;
    case Kind::kInt: {
      const int shift = 64 - 8 * c.size;  // sign-extend the stored width
      AppendChars(out, static_cast<int64_t>(bits << shift) >> shift);
      return;
    }
    case Kind::kFloat: {
      const double d = FloatAt(c, rec);
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else if (c.size == 4) {
        // Narrowed back to float without loss, since d was widened from one; this picks the short
        // float digits over the long double ones.
        AppendChars(out, static_cast<float>(d));
      } else {
        AppendChars(out, d);
      }
      return;
    }
    case Kind::kText:
    case Kind::kBytes:
      return;
  }
}

// In each case all checks come before the first write to rec, which is what keeps a refused value
// from leaving a half-changed field. Keep that order when adding a check.
bool EncodeValue(const Column& c, std::string_view text, uint8_t* rec, std::string* error) {
  uint8_t* p = rec + c.offset;
  switch (c.kind) {
    case Kind::kText: {
      // ASCII is the same in both: only other text is converted.
      const bool ascii = std::all_of(text.begin(), text.end(),
                                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      // Declared outside the condition because the view below may point into it until the copy is
      // done.
      std::string converted;
      if (!ascii && !TextToCp850(text, &converted, error)) {
        *error = c.name + *error;
        return false;
      }
      const std::string_view bytes = ascii ? text : std::string_view(converted);
      // AppendText stops at the first NUL, so anything stored after one would be lost on reading.
      if (bytes.find('\0') != std::string::npos) {
        *error = c.name + " holds a NUL byte";
        return false;
      }
      // Counts converted bytes: Núñez is 7 bytes in UTF-8 but 5 here. A text of exactly the
      // field's size is accepted and then has no NUL after it.
      if (bytes.size() > static_cast<size_t>(c.size)) {
        *error = c.name + " is " + std::to_string(bytes.size()) +
                 " bytes in code page 850; at most " + std::to_string(c.size) + " fit";
        return false;
      }
      // Clears the whole field first, so a shorter text leaves no tail of the old one and equal
      // texts give equal bytes.
      std::memset(p, 0, static_cast<size_t>(c.size));
      std::memcpy(p, bytes.data(), bytes.size());
      return true;
    }
    case Kind::kBytes: {
      if (text.substr(0, 2) == "\\x") text.remove_prefix(2);  // as CSV writes them
      // The length must match exactly, with no padding: a 2-byte field takes 4 digits.
      if (text.size() != 2 * static_cast<size_t>(c.size)) {
        *error = c.name + " needs " + std::to_string(2 * c.size) + " hex digits (" +
                 std::to_string(c.size) + " bytes), not " + std::to_string(text.size());
        return false;
      }
      for (char d : text) {
        if (Hex(d) < 0) {
          *error = c.name + " \"" + std::string(text) + "\" is not hex";
          return false;
        }
      }
      for (int32_t i = 0; i < c.size; ++i) {
        p[i] = static_cast<uint8_t>(Hex(text[static_cast<size_t>(2 * i)]) << 4 |
                                    Hex(text[static_cast<size_t>(2 * i + 1)]));
      }
      return true;
    }
    case Kind::kInt:
    case Kind::kUInt: {
      const int bits = 8 * c.size;
      const int64_t lo = c.kind == Kind::kInt ? -(int64_t{1} << (bits - 1)) : 0;
      const int64_t hi =
          c.kind == Kind::kInt ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
      int64_t v = 0;
      const char* end = text.data() + text.size();
      // from_chars accepts no leading space or plus sign and stops at the first character that is
      // not a digit, so ptr has to be compared with end to refuse 12a.
      const auto [ptr, ec] = std::from_chars(text.data(), end, v);
      if (ec == std::errc() && ptr == end && (v < lo || v > hi)) {
        *error = c.name + " " + std::string(text) + " is out of range (" + std::to_string(lo) +
                 " to " + std::to_string(hi) + ")";
        return false;
      }
      // Here the digits do not fit even 64 bits and v was not set, so the check above could not
      // judge them.
      if (ec == std::errc::result_out_of_range) {
        *error = c.name + " " + std::string(text) + " is out of range (" + std::to_string(lo) +
                 " to " + std::to_string(hi) + ")";
        return false;
      }
      if (ec != std::errc() || ptr != end) {
        *error = c.name + " \"" + std::string(text) + "\" is not a whole number";
        return false;
      }
      StoreLe(p, c.size, static_cast<uint64_t>(v));
      return true;
    }
    case Kind::kFloat: {
      double d = 0;
      // These three spellings are the ones AppendNumber writes, matched exactly, case included.
      if (text == "NaN") {
        d = std::numeric_limits<double>::quiet_NaN();
      } else if (text == "Infinity") {
        d = std::numeric_limits<double>::infinity();
      } else if (text == "-Infinity") {
        d = -std::numeric_limits<double>::infinity();
      } else {
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = ReadDouble(text.data(), end, d);
        // Refuses other spellings of the non-finite values that the parser may accept.
        const bool special = ec == std::errc() && !std::isfinite(d);  // "inf", "nan"
        if (ec != std::errc() || ptr != end || special) {
          *error = c.name + " \"" + std::string(text) +
                   "\" is not a number (NaN, Infinity and -Infinity are)";
          return false;
        }
      }
      if (c.size == 4) {
        // The line is the midpoint between FLT_MAX and 2^128: below it a number
        // rounds to FLT_MAX (so the text a dump writes for FLT_MAX, read as a
        // double just above it, loads back); at it, ties-to-even overflows.
        constexpr float kMax = std::numeric_limits<float>::max();
        const double midpoint = 0x1p128 - 0x1p103;
        // The isfinite test lets a requested Infinity through to the field.
        if (std::isfinite(d) && std::fabs(d) >= midpoint) {
          *error = c.name + " " + std::string(text) + " is beyond the range of a float";
          return false;
        }
        const bool rounds_to_max = std::isfinite(d) && std::fabs(d) > kMax;
        const float f = rounds_to_max ? (d < 0 ? -kMax : kMax) : static_cast<float>(d);
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        StoreLe(p, 4, b32);
      } else {
        uint64_t b64;
        std::memcpy(&b64, &d, 8);
        StoreLe(p, 8, b64);
      }
      return true;
    }
  }
  return false;
}

}  // namespace tolvex_cli
