// The console on an in-memory device: code page conversion both ways, the
// clear-screen bytes, output flushed before reads, and how key reads and
// line-buffered formatted reads share one input stream.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escape.h"
#include "sequence_keys.h"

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
  int ReadWithin(InputMode mode, int) override { return Read(mode); }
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
  for (int i = 0; i < 5; ++i) keys.push_back(con.Getch());
  // The cut-off character at the end becomes '?'.
  const std::vector<int> expected = {0xA4, '5', Console::kSequenceKey, '?', Console::kEndOfInput};
  EXPECT_EQ(keys, expected);
}

// A device giving `input`, where a '|' stands for a pause of the sender,
// longer than the gap a sequence may have.
MemoryTerminal WithPauses(const std::string& input) {
  std::string bytes;
  std::vector<size_t> gaps;
  for (char c : input) {
    if (c == '|') {
      gaps.push_back(bytes.size());
    } else {
      bytes += c;
    }
  }
  return MemoryTerminal(bytes, gaps);
}

// Every key read from `input` (see WithPauses) up to the end of input, which
// is not included.
std::vector<int> KeysOf(const std::string& input, bool utf8) {
  MemoryTerminal term = WithPauses(input);
  Console con(term, utf8);
  std::vector<int> keys;
  for (int k; (k = con.Getch()) != Console::kEndOfInput;) keys.push_back(k);
  return keys;
}

TEST(ConsoleTest, KeySequencesAreOneKeyEach) {
  constexpr int kSeq = Console::kSequenceKey;
  for (const auto& key : prueba_test::kSequenceKeys) {
    SCOPED_TRACE(key.name);
    for (bool utf8 : {false, true}) {
      EXPECT_EQ(KeysOf(key.bytes, utf8), std::vector<int>{kSeq});
      // Pressed twice, and followed by a menu key that is a key of its own.
      EXPECT_EQ(KeysOf(std::string(key.bytes) + key.bytes + "5", utf8),
                (std::vector<int>{kSeq, kSeq, '5'}));
    }
  }
}

TEST(ConsoleTest, WhereASequenceEnds) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<int> keys;
  };
  constexpr int kEsc = 0x1B;
  constexpr int kSeq = Console::kSequenceKey;
  const Case cases[] = {
      {"lone Escape at the end of input", "\x1b", {kEsc}},
      {"Escape and a key", "\x1bx1", {kEsc, 'x', '1'}},
      {"Escape and a space", "\x1b ", {kEsc, ' '}},
      {"Escape twice, then a sequence", "\x1b\x1b\x1b[5~", {kEsc, kEsc, kSeq}},
      {"a pause after Escape makes it lone", "\x1b|[5~", {kEsc, '[', '5', '~'}},
      {"a pause ends a sequence; what comes later are keys", "\x1b[5|~2", {kSeq, '~', '2'}},
      {"a pause after ESC O", "\x1bO|P", {kSeq, 'P'}},
      {"a sequence cut by the end of input", "\x1b[1;2", {kSeq}},
      {"a control byte ends a sequence and is a key", "\x1b[5\r", {kSeq, '\r'}},
      {"Escape ends a sequence and starts the next", "\x1b[5\x1b[6~", {kSeq, kSeq}},
      {"a byte above 0x7F ends a sequence", "\x1b[5\xA4", {kSeq, 0xA4}},
      {"the final byte ends it", "\x1b[5~~", {kSeq, '~'}},
      {"a long run of parameters is still one key", "\x1b[" + std::string(5000, '5') + "~", {kSeq}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KeysOf(c.input, false), c.keys);
  }
}

TEST(ConsoleTest, KeySequencesNeverReachALine) {
  // Each line is read with "%14s": the sequence is dropped whole, wherever
  // the line has it, by the same rule as a key read ('|' a pause).
  const struct {
    const char* what;
    std::string input;
    const char* word;
  } cases[] = {
      {"arrows and F1 after the word", "Luis\x1b[D\x1b[A\x1bOP\n", "Luis"},
      {"inside the word", "Lu\x1b[1;5Cis\n", "Luis"},
      {"a lone Escape", "Lu\x1bis\n", "Luis"},
      {"a pause after Escape", "Lu\x1b|[Dis\n", "Lu[Dis"},
      {"a sequence the line end cuts", "Luis\x1b[1;\n", "Luis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool utf8 : {false, true}) {
      MemoryTerminal term = WithPauses(c.input);
      Console con(term, utf8);
      char word[15] = {};
      ASSERT_EQ(con.Scan("%14s", {word}), 1);
      EXPECT_STREQ(word, c.word);
      EXPECT_EQ(con.Scan("%14s", {word}), FormattedInput::kEndOfInput);
    }
  }
}

TEST(ConsoleTest, ByteAfterALoneEscapeIsReadNext) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    // The byte looked at to end the Escape is given back, to a formatted read
    // as well as to a key read; in UTF-8 it is a whole character.
    MemoryTerminal term(utf8 ? "\x1b\xC3\xB1\x1b"
                               "Ana 1\n"
                             : "\x1b\xA4\x1b"
                               "Ana 1\n");
    Console con(term, utf8);
    EXPECT_EQ(con.Getch(), 0x1B);
    EXPECT_EQ(con.Getch(), 0xA4);
    EXPECT_EQ(con.Getch(), 0x1B);
    char name[15];
    ASSERT_EQ(con.Scan("%14s", {name}), 1);
    EXPECT_STREQ(name, "Ana");
  }
}

TEST(ConsoleTest, ASequenceWaitsOnlyForItsOwnBytes) {
  // Each byte after an Escape is asked for with the gap as a limit; the key
  // that starts a read, and a line, wait as long as it takes.
  struct WaitingTerminal : Terminal {
    MemoryTerminal memory{"\x1b[A\x1bx\nAna\n"};
    std::string how;
    void Write(std::string_view) override {}
    void Flush() override {}
    int Read(InputMode mode) override {
      how += 'r';
      return memory.Read(mode);
    }
    int ReadWithin(InputMode mode, int timeout_ms) override {
      EXPECT_EQ(timeout_ms, escape::kGapMs);
      how += 'w';
      return memory.Read(mode);
    }
    void Restore() override {}
  } term;
  Console con(term, false);
  EXPECT_EQ(con.Getch(), Console::kSequenceKey);
  EXPECT_EQ(con.Getch(), 0x1B);
  // The 'x' that ended the Escape was taken already; the rest of its line
  // and the next line are read without a limit.
  char name[15];
  ASSERT_EQ(con.Scan("%14s", {name}), 1);
  EXPECT_STREQ(name, "x");
  ASSERT_EQ(con.Scan("%14s", {name}), 1);
  EXPECT_STREQ(name, "Ana");
  EXPECT_EQ(term.how,
            "rww"
            "rw"
            "r"
            "rrrr");
}

}  // namespace
}  // namespace prueba
