// The shortest text of a float. Up to 15 digits for a double (6 for a
// float), the value's rounding to that many digits is its shortest digits
// with zeros behind, as half a unit in the last place is smaller than half a
// step of those digits; beyond, 16 and 17 (7 to 9) are tried.
//
// The fast way works in doubles: the value times an exact power of ten is
// split into a whole part and a fraction exactly (Dekker's product), and
// each candidate is checked against the scaled half-gaps to the value's
// neighbours, which bound the texts that read back to it. Whatever is too
// close to a boundary to decide so, or lies beyond the exact powers of ten,
// takes the slow way: printf's correctly rounded %e at each number of digits,
// read back by strtod.
#include "float_text.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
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
  // "e+05", "e-310": a sign and at least two digits, as printf's %e.
  char exp_text[8] = {'e', exp < 0 ? '-' : '+'};
  int exp_len = 2;
  const int magnitude = exp < 0 ? -exp : exp;
  if (magnitude >= 100) exp_text[exp_len++] = static_cast<char>('0' + magnitude / 100);
  exp_text[exp_len++] = static_cast<char>('0' + magnitude / 10 % 10);
  exp_text[exp_len++] = static_cast<char>('0' + magnitude % 10);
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

// 10^0 to 10^22: every one of them a double exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxPow10 = 22;

// a * b as hi + lo exactly (Dekker), with no fused multiply-add.
void TwoProduct(double a, double b, double* hi, double* lo) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, ah = ca - (ca - a), al = a - ah;
  const double cb = kSplit * b, bh = cb - (cb - b), bl = b - bh;
  *hi = a * b;
  *lo = ((ah * bh - *hi) + ah * bl + al * bh) + al * bl;
}

// a * 10^k as a whole number and a fraction in [0, 1); false when 10^|k|
// is no exact double.
bool Scale(double a, int k, int64_t* whole, double* frac) {
  if (k > kMaxPow10 || k < -kMaxPow10) return false;
  double hi, lo;
  if (k >= 0) {
    TwoProduct(a, kPow10[k], &hi, &lo);
  } else {
    // a / p = hi + (a - hi * p) / p, the remainder exact but for its last
    // bits, far below what is decided with it.
    const double p = kPow10[-k];
    hi = a / p;
    double ph, pl;
    TwoProduct(hi, p, &ph, &pl);
    lo = ((a - ph) - pl) / p;
  }
  const double ih = std::floor(hi);
  double f = (hi - ih) + lo;
  const double fl = std::floor(f);
  *whole = static_cast<int64_t>(ih) + static_cast<int64_t>(fl);
  *frac = f - fl;
  return true;
}

// What is closer than this (in units of the last of `digits` digits) to a
// boundary is left to the slow way.
constexpr double kMargin = 1e-6;

// The shortest digits of a normal, finite v > 0 of `bits` bits of mantissa,
// tried from `from` to `digits` significant digits: the digits (without
// zeros at their end) and the decimal exponent of the first. False when the
// fast way cannot decide.
bool FastDigits(double v, int bits, int from, int digits, char* out, int* count, int* exp10) {
  int e2;
  const double m = std::frexp(v, &e2);  // v = m * 2^e2, m in [0.5, 1)
  int e10 = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120));
  int64_t whole = 0;
  double frac = 0;
  int64_t top = 1;
  for (int i = 0; i < digits; ++i) top *= 10;
  int k = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 3) return false;
    k = digits - 1 - e10;
    if (!Scale(v, k, &whole, &frac)) return false;
    if (whole >= top) {
      ++e10;
    } else if (whole < top / 10) {
      --e10;
    } else {
      break;
    }
  }
  // Half the gaps to the neighbours, scaled as v is; the lower one is half
  // as wide at a power of two.
  const double unit = k >= 0 ? kPow10[k] : 1.0 / kPow10[-k];
  const double gap_up = std::ldexp(unit, e2 - bits - 1);
  const double gap_down = m == 0.5 ? gap_up / 2 : gap_up;
  for (int p = from; p <= digits; ++p) {
    int64_t step = 1;
    for (int i = p; i < digits; ++i) step *= 10;
    const int64_t q = whole / step;
    const double rest = static_cast<double>(whole % step) + frac;  // x - q * step
    const double half = static_cast<double>(step) / 2;
    if (std::fabs(rest - half) < kMargin) return false;
    // The nearer of the two p-digit neighbours first, then the other.
    const bool up_first = rest > half;
    for (int side = 0; side < 2; ++side) {
      const bool up = up_first != (side == 1);
      const double dist = up ? static_cast<double>(step) - rest : rest;
      const double gap = up ? gap_up : gap_down;
      if (std::fabs(dist - gap) < kMargin) return false;
      if (dist >= gap) continue;
      int64_t c = q + (up ? 1 : 0);
      int e = e10;
      int64_t limit = 1;
      for (int i = 0; i < p; ++i) limit *= 10;
      if (c == limit) {
        c /= 10;
        ++e;
      }
      int n = 0;
      while (c % 10 == 0 && c >= 10) c /= 10;  // zeros at the end go
      for (int64_t d = c; d > 0; d /= 10) ++n;
      for (int i = n - 1; i >= 0; --i, c /= 10) out[i] = static_cast<char>('0' + c % 10);
      *count = n;
      *exp10 = e;
      return true;
    }
  }
  return false;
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
  char digits[24];
  int count = 0;
  int exp = 0;
  const int bits = std::numeric_limits<T>::digits;
  if (std::fabs(v) >= std::numeric_limits<T>::min() &&
      FastDigits(std::fabs(static_cast<double>(v)), bits, from, to, digits, &count, &exp)) {
    return Layout(first, static_cast<double>(v), std::signbit(v), digits, count, exp);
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
  for (; *s != 'e'; ++s) {
    if (*s != '.') digits[count++] = *s;
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  exp = std::atoi(s + 1);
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
