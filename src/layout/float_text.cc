// The shortest text of a float: the digits come from printf's correctly
// rounded %e at the fewest significant digits that read back to the same
// bits. Up to 15 digits for a double (6 for a float) one call settles it:
// the value's rounding to that many digits is then its shortest digits with
// zeros behind, as half a unit in the last place is smaller than half a step
// of those digits; beyond, 16 and 17 are tried.
#include "float_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tolvex_cli {
namespace fallback {
namespace {

// Lays out `digits` (no zeros at their end) times 10^(exp - count + 1) as
// to_chars does: the shorter of fixed and scientific, fixed on a tie.
char* Layout(char* out, double v, bool negative, const char* digits, int count, int exp) {
  if (negative) *out++ = '-';
  char exp_text[8];
  const int exp_len = std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exp < 0 ? '-' : '+',
                                    exp < 0 ? -exp : exp);
  const int sci_len = count + (count > 1 ? 1 : 0) + exp_len;
  int fixed_len;
  if (exp >= 0) {
    fixed_len = count > exp + 1 ? count + 1 : exp + 1;
  } else {
    fixed_len = 2 + (-exp - 1) + count;
  }
  if (fixed_len <= sci_len) {
    if (exp + 1 > count) {
      // A whole number past its shortest digits is written exactly, not
      // padded with zeros: the standard's fixed form of it.
      return out + std::snprintf(out, kFloatTextMax - 1, "%.0f", std::fabs(v));
    }
    if (exp >= 0) {
      for (int i = 0; i <= exp || i < count; ++i) {
        if (i == exp + 1) *out++ = '.';
        *out++ = i < count ? digits[i] : '0';
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
      std::memcpy(out, digits, static_cast<size_t>(count));
      out += count;
    }
    return out;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<size_t>(count - 1));
    out += count - 1;
  }
  std::memcpy(out, exp_text, static_cast<size_t>(exp_len));
  return out + exp_len;
}

template <typename T>
char* Shortest(char* first, T v, int from, int to) {
  if (std::isnan(v)) {
    const char* text = std::signbit(v) ? "-nan" : "nan";
    return first + std::strlen(std::strcpy(first, text));
  }
  if (std::isinf(v)) {
    const char* text = v < 0 ? "-inf" : "inf";
    return first + std::strlen(std::strcpy(first, text));
  }
  if (v == 0) {
    const char* text = std::signbit(v) ? "-0" : "0";
    return first + std::strlen(std::strcpy(first, text));
  }
  // A subnormal has fewer digits to its precision: its search starts at one.
  if (std::fabs(v) < std::numeric_limits<T>::min()) from = 1;
  char buf[48];
  for (int p = from;; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, static_cast<double>(v));
    const T back = sizeof(T) == 4 ? static_cast<T>(std::strtof(buf, nullptr))
                                  : static_cast<T>(std::strtod(buf, nullptr));
    if (back == v || p == to) break;
  }
  // buf is "[-]D.DDDDe[+-]XX" (or "[-]De[+-]XX" for one digit).
  const char* s = buf;
  const bool negative = *s == '-';
  if (negative) ++s;
  char digits[24];
  int count = 0;
  for (; *s != 'e'; ++s) {
    if (*s != '.') digits[count++] = *s;
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  const int exp = std::atoi(s + 1);
  return Layout(first, static_cast<double>(v), negative, digits, count, exp);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool Lower(const char* p, const char* last, const char* word) {
  const size_t n = std::strlen(word);
  if (static_cast<size_t>(last - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

char* ShortestText(char* first, double v) { return Shortest(first, v, 15, 17); }
char* ShortestText(char* first, float v) { return Shortest(first, v, 6, 9); }

std::from_chars_result ReadDouble(const char* first, const char* last, double& v) {
  const char* p = first;
  const bool negative = p < last && *p == '-';
  if (negative) ++p;
  if (Lower(p, last, "inf")) {
    p += Lower(p, last, "infinity") ? 8 : 3;
    v = negative ? -HUGE_VAL : HUGE_VAL;
    return {p, std::errc()};
  }
  if (Lower(p, last, "nan")) {
    p += 3;
    if (p < last && *p == '(') {
      const char* q = p + 1;
      while (q < last && (Digit(*q) || std::isalpha(static_cast<unsigned char>(*q)) || *q == '_'))
        ++q;
      if (q < last && *q == ')') p = q + 1;
    }
    v = negative ? -std::nan("") : std::nan("");
    return {p, std::errc()};
  }
  bool nonzero = false;
  int digits = 0;
  for (; p < last && Digit(*p); ++p, ++digits) nonzero = nonzero || *p != '0';
  if (p < last && *p == '.') {
    ++p;
    for (; p < last && Digit(*p); ++p, ++digits) nonzero = nonzero || *p != '0';
  }
  if (digits == 0) return {first, std::errc::invalid_argument};
  if (p < last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < last && (*q == '+' || *q == '-')) ++q;
    if (q < last && Digit(*q)) {
      while (q < last && Digit(*q)) ++q;
      p = q;
    }
  }
  const std::string text(first, p);
  errno = 0;
  const double d = std::strtod(text.c_str(), nullptr);
  // Beyond a double's range either way: to_chars's out of range, v untouched.
  if (std::isinf(d) || (d == 0 && nonzero)) return {p, std::errc::result_out_of_range};
  v = d;
  return {p, std::errc()};
}

}  // namespace fallback

#if defined(__cpp_lib_to_chars)
char* ShortestText(char* first, double v) {
  return std::to_chars(first, first + kFloatTextMax, v).ptr;
}
char* ShortestText(char* first, float v) {
  return std::to_chars(first, first + kFloatTextMax, v).ptr;
}
std::from_chars_result ReadDouble(const char* first, const char* last, double& v) {
  return std::from_chars(first, last, v);
}
#else
char* ShortestText(char* first, double v) { return fallback::ShortestText(first, v); }
char* ShortestText(char* first, float v) { return fallback::ShortestText(first, v); }
std::from_chars_result ReadDouble(const char* first, const char* last, double& v) {
  return fallback::ReadDouble(first, last, v);
}
#endif

}  // namespace tolvex_cli
