// The fallback for floats as text, against the standard library's own
// to_chars and from_chars where it has them: the same bytes for every value,
// so a dump made in the browser is the dump made here.
#include "float_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <system_error>

namespace {

// Without a format or precision, to_chars writes the shortest text that reads back as the same
// value. It adds no NUL, so the string is built from the start of the buffer and the returned end.
template <typename T>
std::string Native(T v) {
  char buf[tolvex_cli::kFloatTextMax];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// ShortestText returns the end of what it wrote, like ptr above. T is deduced from the argument,
// so a float is written with the digits a float needs: 0.1f gives 0.1, not the longer digits of
// the double nearest to it.
template <typename T>
std::string Fallback(T v) {
  char buf[tolvex_cli::kFloatTextMax];
  return std::string(buf, tolvex_cli::fallback::ShortestText(buf, v));
}

// Copies sizeof(T) bytes, so Bits must be at least as wide as T; the calls below pair double with
// 64 bits and float with 32. The copy avoids the undefined behaviour of reading one type through a
// pointer to another.
template <typename T, typename Bits>
T FromBits(Bits b) {
  T v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST(FloatText, EdgeValuesAsTheStandardLibrary) {
  using D = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  // Texts are compared, not numbers, so NaN can match itself and -0.0 differs from 0.0. The powers
  // of ten lie around the switch between layouts: 0.001 ties with 1e-03 at five characters and
  // stays fixed, while 1e-4 becomes 1e-04, one shorter than 0.0001. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            0.1,
                            0.3,
                            1e20,
                            1e21,
                            1e22,
                            123456.,
                            1e-4,
                            1e-5,
                            0.001,
                            1e15,
                            1e16,
                            1e17,
                            5e-324,
                            D::min(),
                            D::max(),
                            D::lowest(),
                            D::infinity(),
                            -D::infinity(),
                            D::quiet_NaN(),
                            9007199254740993.0,
                            2.5e-07,
                            100.0,
                            1234567.0,
                            0.30000000000000004,
                            1.7976931348623157e308,
                            4.35,
                            -2.5};
  for (double d : doubles) EXPECT_EQ(Fallback(d), Native(d)) << Native(d);
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold; it is rounded to 16777216
  // before either function sees it.
  const float floats[] = {0.0f,     -0.0f,           1.0f,  0.1f,  61.5f,      1e20f, F::min(),
                          F::max(), F::denorm_min(), 3.25f, 1e-7f, 16777217.0f};
  for (float f : floats) EXPECT_EQ(Fallback(f), Native(f)) << Native(f);
}

TEST(FloatText, RandomBitsAsTheStandardLibrary) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(20270103);
  for (int i = 0; i < 200000; ++i) {
    const double d = FromBits<double>(rng());
    // ASSERT ends the test at the first difference instead of reporting up to 200000 of them.
    ASSERT_EQ(Fallback(d), Native(d));
    const float f = FromBits<float>(static_cast<uint32_t>(rng()));
    ASSERT_EQ(Fallback(f), Native(f));
  }
  // Short decimals, where the shortest digits are few and the layout
  // (fixed or scientific) is most often decided by a tie.
  for (int i = 0; i < 200000; ++i) {
    const double d = static_cast<double>(rng() % 2000001 - 200000) *
                     std::pow(10.0, static_cast<int>(rng() % 50) - 25);
    ASSERT_EQ(Fallback(d), Native(d));
    // The cast comes before the call so that both sides look for the digits of the float.
    ASSERT_EQ(Fallback(static_cast<float>(d)), Native(static_cast<float>(d)));
  }
}

TEST(FloatText, ReadsAsFromChars) {
  const char* inputs[] = {
      "0",   "-0",     "1.5",  "1e400",    "-1e400",    "1e-400", "4.9e-324",
      ".5",  "5.",     ".",    "-",        "+1",        " 1",     "1e",
      "1e+", "1e+5x",  "0x10", "inf",      "-Infinity", "nan",    "NaN(abc)",
      "1,5", "1.5e-3", "",     "00012.50", "1E5",       "infx",   "2.2250738585072011e-308"};
  for (const char* in : inputs) {
    const char* end = in + std::strlen(in);
    // from_chars leaves its output alone when it fails, so a start value that no input spells
    // shows whether the fallback does the same.
    double a = 7, b = 7;
    const std::from_chars_result n = std::from_chars(in, end, a);
    const std::from_chars_result f = tolvex_cli::fallback::ReadDouble(in, end, b);
    EXPECT_EQ(f.ec, n.ec) << '"' << in << '"';
    // Where reading stopped matters as much as the value: "1,5" stops after 1 character and
    // "1e+5x" after 4.
    EXPECT_EQ(f.ptr - in, n.ptr - in) << '"' << in << '"';
    // Comparing the bytes tells -0 from 0, which == would not. NaN is left out, since its bits may
    // differ between the two.
    if (n.ec == std::errc() && !std::isnan(a)) {
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << in;
    }
    // For 1e400 both must report the range fault and leave the 7 in place.
    if (n.ec == std::errc::result_out_of_range) {
      EXPECT_EQ(b, 7) << in;
    }
  }
}

}  // namespace
