// The CP850 <-> UTF-8 conversion: the table, round trips, and what becomes
// of characters the code page lacks and of broken UTF-8.
#include "cp850.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp850, KnownLettersOfTheProgramsTexts) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0xA2, "ó"}, {0xA4, "ñ"}, {0xE9, "Ú"}, {0xB3, "│"},      {0xF9, "¨"},
      {0x80, "Ç"}, {0xA5, "Ñ"}, {0xD5, "ı"}, {0xFF, "\u00A0"}, {'A', "A"},
  };
  for (const Case& c : cases) {
    std::string one(1, static_cast<char>(c.byte));
    EXPECT_EQ(cp850::ToUtf8(one), c.utf8) << std::hex << int{c.byte};
    EXPECT_EQ(cp850::FromUtf8(c.utf8), one) << std::hex << int{c.byte};
  }
}

TEST(Cp850, EveryByteRoundTripsAndTheTableIsOneToOne) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(cp850::FromUtf8(cp850::ToUtf8(all)), all);
  for (int b = 0x80; b < 256; ++b) {
    EXPECT_EQ(cp850::FromUnicode(cp850::ToUnicode(static_cast<unsigned char>(b))), b);
  }
}

TEST(Cp850, CharactersTheCodePageLacksAndBrokenUtf8BecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp850;
  } cases[] = {
      {"€", "?"},                     // exists in Unicode, not in the code page
      {"a\xF0\x9F\x98\x80z", "a?z"},  // four-byte sequence
      {"\xC3", "?"},                  // cut off at the end
      {"\xC3x", "?x"},                // cut off by an ASCII byte
      {"\x80", "?"},                  // stray continuation byte
      {"\xC0\xB1", "?"},              // overlong form of '1'
      {"\xED\xA0\x80", "?"},          // a surrogate
      {"\xFF", "?"},                  // never valid
      {"Mu\xC3\xB1oz", "Mu\xA4oz"},   // the stored form is five bytes
  };
  for (const Case& c : cases) EXPECT_EQ(cp850::FromUtf8(c.utf8), c.cp850) << c.utf8;
}

TEST(Cp850, DecoderHandlesSequencesSplitAcrossFeeds) {
  cp850::Utf8Decoder dec;
  char out[2];
  EXPECT_EQ(dec.Feed(0xC3, out), 0);
  EXPECT_TRUE(dec.Pending());
  ASSERT_EQ(dec.Feed(0xB1, out), 1);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xA4);
  EXPECT_FALSE(dec.Pending());
  EXPECT_EQ(dec.Flush(out), 0);
  EXPECT_EQ(dec.Feed(0xE2, out), 0);
  ASSERT_EQ(dec.Flush(out), 1);
  EXPECT_EQ(out[0], '?');
}

}  // namespace
