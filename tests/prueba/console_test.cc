// The console on an in-memory device: code page conversion both ways, the
// clear-screen bytes, output flushed before reads, and how key reads and
// line-buffered formatted reads share one input stream.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prueba {
namespace {

// A device that notes, for every byte read, the mode asked for and whether
// output was still waiting to be sent.
class RecordingTerminal : public Terminal {
 public:
  explicit RecordingTerminal(std::string input) : memory_(std::move(input)) {}
  void Write(std::string_view bytes) override {
    memory_.Write(bytes);
    unsent_ = true;
  }
  void Flush() override {
    memory_.Flush();
    unsent_ = false;
  }
  int Read(InputMode mode) override {
    modes_.push_back(mode == InputMode::kKey ? 'k' : 'l');
    if (unsent_) ++reads_with_output_waiting_;
    return memory_.Read(mode);
  }
  void Restore() override {}

  std::string modes_;
  int reads_with_output_waiting_ = 0;
  MemoryTerminal memory_;

 private:
  bool unsent_ = false;
};

struct Fields {
  char nombre[15] = "~";
  char apellidos[50] = "~";
  int32_t dni = -77;
  int16_t grupo = -77;
  int Read(Console& con) { return con.Scan("%14s %49s %ld %d", {nombre, apellidos, &dni, &grupo}); }
};

TEST(ConsoleTest, OutputIsRawOrUtf8ByLocale) {
  struct Case {
    bool utf8;
    std::string expected;
  };
  const Case cases[] = {
      {false, "\x1b[H\x1b[2JMEN\xE9 \xB3 condici\xA2n Mu\xA4oz 7%d\r\n"},
      {true, "\x1b[H\x1b[2JMEN\xC3\x9A \xE2\x94\x82 condici\xC3\xB3n Mu\xC3\xB1oz 7%d\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    MemoryTerminal term;
    Console con(term, c.utf8);
    con.Clrscr();
    // User data is an argument: its '%' is printed, never interpreted.
    con.Printf("MEN\xE9 \xB3 condici\xA2n %s %d%s\r\n", "Mu\xA4oz", 7, "%d");
    EXPECT_EQ(term.output(), c.expected);
  }
}

TEST(ConsoleTest, LongOutputIsWrittenWhole) {
  MemoryTerminal term;
  Console con(term, false);
  const std::string row(3000, 'r');
  con.Printf("<%s|%5d>", row.c_str(), 42);
  EXPECT_EQ(term.output(), "<" + row + "|   42>");
}

TEST(ConsoleTest, OutputIsSentBeforeEveryRead) {
  RecordingTerminal term("1Ana\n ");
  Console con(term, false);
  con.Printf("menu");
  EXPECT_EQ(con.Getch(), '1');
  con.Printf("prompt");
  char name[15];
  EXPECT_EQ(con.Scan("%14s", {name}), 1);
  con.Printf("row");
  EXPECT_EQ(con.Getch(), ' ');
  EXPECT_EQ(term.reads_with_output_waiting_, 0);
  EXPECT_EQ(term.memory_.output(), "menupromptrow");
  // Keys are read as keys, the name as a line up to its end.
  EXPECT_EQ(term.modes_, "kllllk");
}

TEST(ConsoleTest, KeysNeverComeFromTheLineBuffer) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<int> keys_after;  // keys read after one key and one record
  };
  const Case cases[] = {
      {"append then leave", "1Ana Lopez 12 3\n0", {'0', Console::kEndOfInput}},
      {"words left on the line wait for the next formatted read",
       "1Ana Lopez 12 3 Bea\nx",
       {'x', Console::kEndOfInput}},
      {"a space after the line is a key", "1Ana Lopez 12 3\n \n", {' ', '\n'}},
      {"end of input repeats at once",
       "1Ana Lopez 12 3\n",
       {Console::kEndOfInput, Console::kEndOfInput}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryTerminal term(c.input);
    Console con(term, false);
    EXPECT_EQ(con.Getch(), '1');
    Fields f;
    EXPECT_EQ(f.Read(con), 4);
    EXPECT_STREQ(f.apellidos, "Lopez");
    std::vector<int> keys;
    for (size_t i = 0; i < c.keys_after.size(); ++i) keys.push_back(con.Getch());
    EXPECT_EQ(keys, c.keys_after);
  }
}

TEST(ConsoleTest, LeftoverWordsAndDiscard) {
  MemoryTerminal term("1Ana Lopez 12 3 Bea\nx");
  Console con(term, false);
  ASSERT_EQ(con.Getch(), '1');
  Fields f;
  ASSERT_EQ(f.Read(con), 4);
  char name[15];
  EXPECT_EQ(con.Scan("%14s", {name}), 1);
  EXPECT_STREQ(name, "Bea");

  MemoryTerminal term2("1Ana Lopez 12 3 Bea\nCid\n");
  Console con2(term2, false);
  ASSERT_EQ(con2.Getch(), '1');
  ASSERT_EQ(f.Read(con2), 4);
  con2.DiscardInput();
  EXPECT_EQ(con2.Scan("%14s", {name}), 1);
  EXPECT_STREQ(name, "Cid");
}

TEST(ConsoleTest, TypedUtf8BecomesCodePage850) {
  struct Case {
    const char* what;
    bool utf8;
    std::string input;
    std::string nombre;
    std::string next_word;  // what the following read finds, converted already
  };
  std::string enye15;
  for (int i = 0; i < 15; ++i) enye15 += "\xC3\x91";  // U+00D1
  const Case cases[] = {
      {"two-byte letter is one byte", true,
       "Mu\xC3\xB1oz Pe\xC3\xB1"
       "a\n",
       "Mu\xA4oz",
       "Pe\xA4"
       "a"},
      {"the width counts characters", true, enye15 + "\n", std::string(14, '\xA5'), "\xA5"},
      {"character missing from the code page", true, "\xE2\x82\xAC\n", "?", ""},
      {"broken sequence", true, "\xC3Z\n", "?Z", ""},
      {"truncated at the end of input", true, "A\xC3", "A?", ""},
      {"plain locale keeps the bytes", false, "Mu\xC3\xB1oz\n", "Mu\xC3\xB1oz", ""},
      {"plain locale counts bytes", false, enye15 + "\n", enye15.substr(0, 14), enye15.substr(14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryTerminal term(c.input);
    Console con(term, c.utf8);
    char name[15];
    ASSERT_EQ(con.Scan("%14s", {name}), 1);
    EXPECT_EQ(std::string(name), c.nombre);
    char next[50] = "";
    con.Scan("%49s", {next});
    EXPECT_EQ(std::string(next), c.next_word);
  }
}

TEST(ConsoleTest, KeysAreDecodedToo) {
  MemoryTerminal term(
      "\xC3\xB1"
      "5\x1b[A\xC3");
  Console con(term, true);
  std::vector<int> keys;
  for (int i = 0; i < 7; ++i) keys.push_back(con.Getch());
  // An escape sequence arrives one byte at a time; the cut-off sequence at
  // the end becomes '?'.
  const std::vector<int> expected = {0xA4, '5', 0x1B, '[', 'A', '?', Console::kEndOfInput};
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace prueba
