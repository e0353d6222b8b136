// The line-buffered scanner: which fields convert, what they store, what
// stays unread for the next read, and when a new line is taken.
#include "scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace prueba {
namespace {

// Hands out the lines of a text one at a time and counts them.
class TextLines : public LineSource {
 public:
  // Each line keeps its '\n', and a last piece without one is kept as it is: "a\nb" gives "a\n"
  // and "b".
  explicit TextLines(std::string_view text) {
    while (!text.empty()) {
      const size_t end = text.find('\n');
      const size_t n = end == std::string_view::npos ? text.size() : end + 1;
      lines_.emplace_back(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  // Appends to `line` instead of replacing it, so bytes already in there survive. At the end of
  // the text it returns false and leaves `line` alone.
  bool NextLine(std::string& line) override {
    if (lines_.empty()) return false;
    line += lines_.front();
    lines_.pop_front();
    ++taken_;
    return true;
  }
  int taken() const { return taken_; }

 private:
  std::deque<std::string> lines_;
  int taken_ = 0;
};

// A record read with the program's format, into fields that start out as
// sentinels so that fields left untouched show.
struct Fields {
  // The arrays hold the 14 and 49 characters of the format's widths plus the NUL.
  char nombre[15];
  char apellidos[50];
  int32_t dni = -77;
  int16_t grupo = -77;
  Fields() {
    std::strcpy(nombre, "~");
    std::strcpy(apellidos, "~");
  }
  int Read(FormattedInput& in) {
    // In this scanner %ld stores into an int32_t and %d into an int16_t; other pairings throw, as
    // the last test shows.
    return in.Scan("%14s %49s %ld %d", {nombre, apellidos, &dni, &grupo});
  }
};

// Expected values of "~" and -77 are the sentinels of Fields and mean that the read must not have
// touched that field.
struct RecordCase {
  const char* what;
  std::string input;
  int converted;
  std::string nombre, apellidos;
  int32_t dni;
  int16_t grupo;
  std::string unread;  // what waits in the buffer afterwards
  bool cut = false;    // the end of input stopped the read before a field
};

const std::string k49(49, 'x');

// Numbers wrap modulo the width of their field and do not stop at its limits: 4294967297 is 2^32 +
// 1 and stores 1, 2147483648 becomes INT32_MIN, and 70000 - 65536 gives 4464. A width limit ends a
// field without skipping the rest of the word: of the 16 letters A to P, 14 fill the name, "OP"
// becomes the surname, and "Lopez" then fails as a number. `cut` is true only where the input ran
// out before a field could convert, not where a wrong character stopped the read.
const RecordCase kRecordCases[] = {
    {"one line", "Ana Lopez 12 3\n", 4, "Ana", "Lopez", 12, 3, "\n"},
    {"fields across lines", "  Ana\n\n Lopez\n12\n 3 rest\n", 4, "Ana", "Lopez", 12, 3, " rest\n"},
    {"every C white space", "Ana\tLopez\r\n\v1\f2\n", 4, "Ana", "Lopez", 1, 2, "\n"},
    {"number field not a number", "Ana Lopez x 3\n", 2, "Ana", "Lopez", -77, -77, "x 3\n"},
    {"name cut at 14", "ABCDEFGHIJKLMNOP Lopez 1 2\n", 2, "ABCDEFGHIJKLMN", "OP", -77, -77,
     "Lopez 1 2\n"},
    {"surname cut at 49", "A " + k49 + "yz 5 6\n", 2, "A", k49, -77, -77, "yz 5 6\n"},
    {"digits run into a letter", "A B 12abc 3\n", 3, "A", "B", 12, -77, "abc 3\n"},
    {"lone sign stays unread", "A B - 5\n", 2, "A", "B", -77, -77, "- 5\n"},
    {"signs", "A B +7 -0\n", 4, "A", "B", 7, 0, "\n"},
    {"minus one", "A B -1 -1\n", 4, "A", "B", -1, -1, "\n"},
    {"32 and 16 bits wrap", "A B 4294967297 65537\n", 4, "A", "B", 1, 1, "\n"},
    {"to the lowest values", "A B 2147483648 32768\n", 4, "A", "B", INT32_MIN, INT16_MIN, "\n"},
    {"negative wrap", "A B -2147483649 -32769\n", 4, "A", "B", INT32_MAX, INT16_MAX, "\n"},
    {"huge digit strings", "A B 99999999999999999999999 70000\n", 4, "A", "B", -159383553, 4464,
     "\n"},
    {"code page bytes are letters, 0xFF no space", "Mu\xA4oz A\xFF 1 2\n", 4, "Mu\xA4oz", "A\xFF",
     1, 2, "\n"},
    {"whole record, the last field ends the input", "Ana Lopez 12 3", 4, "Ana", "Lopez", 12, 3, ""},
    {"last line without line end", "Ana Lopez 1", 3, "Ana", "Lopez", 1, -77, "", true},
    {"input ends after the surnames", "Ana Lopez\n", 2, "Ana", "Lopez", -77, -77, "", true},
    {"input ends after the name", "Ana", 1, "Ana", "~", -77, -77, "", true},
    {"input ends after a sign", "Ana Lopez -", 2, "Ana", "Lopez", -77, -77, "-", true},
    {"a word where a number goes, then the end", "Ana Lopez x", 2, "Ana", "Lopez", -77, -77, "x"},
    {"name cut at 14, then the end", "ABCDEFGHIJKLMNOP", 2, "ABCDEFGHIJKLMN", "OP", -77, -77, "",
     true},
    {"no input at all", "", FormattedInput::kEndOfInput, "~", "~", -77, -77, "", true},
    {"only white space", " \n\t\n", FormattedInput::kEndOfInput, "~", "~", -77, -77, "", true},
};

TEST(ScanTest, RecordFormat) {
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.what);
    TextLines lines(c.input);
    FormattedInput in(lines);
    Fields f;
    // Scan returns the number of converted fields, or kEndOfInput when the input ends before the
    // first one.
    EXPECT_EQ(f.Read(in), c.converted);
    EXPECT_EQ(f.nombre, c.nombre);
    EXPECT_EQ(f.apellidos, c.apellidos);
    EXPECT_EQ(f.dni, c.dni);
    EXPECT_EQ(f.grupo, c.grupo);
    EXPECT_EQ(in.Pending(), c.unread);
    EXPECT_EQ(in.CutByEnd(), c.cut);
  }
}

// The "x" fails as a number twice and stays unread, then is taken as a word together with "Bea"
// from the next line. Only the last read finds nothing left, so only there does CutByEnd turn
// true.
TEST(ScanTest, CutByEndTellsOfTheLastReadOnly) {
  TextLines lines("Ana Lopez x\nBea");
  FormattedInput in(lines);
  Fields f;
  EXPECT_EQ(f.Read(in), 2);  // stopped by the word, not by the end
  EXPECT_FALSE(in.CutByEnd());
  int16_t n = 0;
  EXPECT_EQ(in.Scan("%d", {&n}), 0);
  EXPECT_FALSE(in.CutByEnd());
  char word[15];
  // Both fields go to the same buffer, the second over the first, since only the count matters
  // here.
  EXPECT_EQ(in.Scan("%14s %14s", {word, word}), 2);
  EXPECT_FALSE(in.CutByEnd());  // it met the end, but only after its fields
  EXPECT_EQ(in.Scan("%14s", {word}), FormattedInput::kEndOfInput);
  EXPECT_TRUE(in.CutByEnd());
}

struct PairCase {
  const char* input;
  int converted;
  int16_t a, b;
};

// Here -1 is the value of kEndOfInput, returned for empty input, while "x 1" returns 0 because
// there was input but no number. The 16-bit wrap works both ways: -32769 + 65536 is 32767, and
// 65535 - 65536 is -1.
const PairCase kPairCases[] = {
    {"5 1\n", 2, 5, 1},
    {"5 x\n", 1, 5, -77},
    {"x 1\n", 0, -77, -77},
    {"", -1, -77, -77},
    {"7", 1, 7, -77},
    {"70000 -70000\n", 2, 4464, -4464},
    {"-32769 32768\n", 2, 32767, -32768},
    {"0 65535\n", 2, 0, -1},
    {"3x 1\n", 1, 3, -77},
    {"\n\n 2\n\n -3\n", 2, 2, -3},
};

TEST(ScanTest, PositionAndMethod) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.input);
    TextLines lines(c.input);
    FormattedInput in(lines);
    int16_t a = -77, b = -77;
    EXPECT_EQ(in.Scan("%d %d", {&a, &b}), c.converted);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

// The buffer is filled with 'X' first so that stray writes show: 3 letters, one NUL and 11
// untouched bytes make 15. The explicit length is needed because the literal has a NUL inside.
TEST(ScanTest, StringWritesItsBytesAndOneNulOnly) {
  TextLines lines("Ana\n");
  FormattedInput in(lines);
  char name[15];
  std::memset(name, 'X', sizeof name);
  ASSERT_EQ(in.Scan("%14s", {name}), 1);
  EXPECT_EQ(std::string(name, sizeof name), std::string("Ana\0XXXXXXXXXXX", 15));
}

// The first read leaves " Lopez\n" buffered, so the second needs just one more line for its second
// word. "Cid" must still be with the source, which a count of 2 proves.
TEST(ScanTest, TakesALineOnlyWhenTheBufferRunsOut) {
  TextLines lines("Ana Lopez\nBea\nCid\n");
  FormattedInput in(lines);
  char a[15], b[15];
  ASSERT_EQ(in.Scan("%14s", {a}), 1);
  EXPECT_EQ(lines.taken(), 1);
  EXPECT_EQ(in.Pending(), " Lopez\n");
  // Words left over are the first fields of the next read.
  ASSERT_EQ(in.Scan("%14s %14s", {a, b}), 2);
  EXPECT_STREQ(a, "Lopez");
  EXPECT_STREQ(b, "Bea");
  EXPECT_EQ(lines.taken(), 2);
  EXPECT_EQ(in.Pending(), "\n");
}

// Without Discard the next read would meet "extra" where it wants a number and convert nothing.
TEST(ScanTest, DiscardDropsTheRestOfTheLine) {
  TextLines lines("Cid Paz 1 1 extra words\n4 0\n");
  FormattedInput in(lines);
  Fields f;
  ASSERT_EQ(f.Read(in), 4);
  in.Discard();
  EXPECT_EQ(in.Pending(), "");
  int16_t a = -77, b = -77;
  EXPECT_EQ(in.Scan("%d %d", {&a, &b}), 2);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 0);
}

// No further line comes, so the sign never becomes a number; it must still be in the buffer
// although the scanner had already looked past it.
TEST(ScanTest, FailedFieldThatBeganInAnEarlierLineStaysWhole) {
  // The sign ends the first line; the next line is fetched to look past it.
  TextLines lines("A B -");
  FormattedInput in(lines);
  Fields f;
  EXPECT_EQ(f.Read(in), 2);
  EXPECT_EQ(in.Pending(), "-");
}

// A repeated read after the end gives the same answer, and no line was ever handed out.
TEST(ScanTest, EndOfInputIsFinal) {
  TextLines lines("");
  FormattedInput in(lines);
  Fields f;
  EXPECT_EQ(f.Read(in), FormattedInput::kEndOfInput);
  EXPECT_EQ(f.Read(in), FormattedInput::kEndOfInput);
  EXPECT_EQ(lines.taken(), 0);
}

// "%%" matches a percent sign and uses up no target. In the second input ';' is not the ',' of the
// format, so the read stops after one field and the ';' stays unread.
TEST(ScanTest, LiteralsAndPercentMatchExactly) {
  TextLines lines("7%,8\n");
  FormattedInput in(lines);
  int16_t a = 0, b = 0;
  EXPECT_EQ(in.Scan("%d%%,%d", {&a, &b}), 2);
  EXPECT_EQ(b, 8);
  TextLines other("7;8\n");
  FormattedInput in2(other);
  EXPECT_EQ(in2.Scan("%d,%d", {&a, &b}), 1);
  EXPECT_EQ(in2.Pending(), ";8\n");
}

// A refusal must come before any input is used: after seven throwing calls the last Scan still
// finds the 1. The number of targets must equal the number of fields, with neither too few nor too
// many.
TEST(ScanTest, FormatsThatDoNotFitTheirTargetsAreRefused) {
  TextLines lines("1 2\n");
  FormattedInput in(lines);
  char small[4];
  int16_t i16 = 0;
  int32_t i32 = 0;
  EXPECT_THROW(in.Scan("%ld", {&i16}), std::invalid_argument);
  EXPECT_THROW(in.Scan("%d", {&i32}), std::invalid_argument);
  EXPECT_THROW(in.Scan("%s", {&i16}), std::invalid_argument);
  EXPECT_THROW(in.Scan("%4s", {small}), std::invalid_argument);  // no room for the NUL
  EXPECT_THROW(in.Scan("%d %d", {&i16}), std::invalid_argument);
  EXPECT_THROW(in.Scan("%d", {&i16, &i16}), std::invalid_argument);
  EXPECT_THROW(in.Scan("%x", {&i16}), std::invalid_argument);
  // Nothing was consumed by the refused calls.
  EXPECT_EQ(in.Scan("%ld", {&i32}), 1);
  EXPECT_EQ(i32, 1);
}

}  // namespace
}  // namespace prueba
