// The tool's text pieces on their own: CSV quoting and reading (line numbers
// of records and faults), JSON escaping, and the console program's record
// layout with the limits and ranges of its fields.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "csv.h"
#include "dummy_layout.h"
#include "json.h"

namespace {

using tolvex_cli::CsvReader;
using Fields = std::vector<std::string>;

TEST(CsvField, QuotesOnlyWhatMustBeQuoted) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" spaced ", " spaced "},
      {"Muñoz", "Muñoz"},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvex_cli::CsvField(c.in), c.out) << c.in;
  EXPECT_EQ(tolvex_cli::CsvRow({"a", "b,c", ""}), "a,\"b,c\",\n");
}

// What a reader makes of an input: records as "L<line>:" + fields joined by
// '|', faults as "L<line>! " + the reason.
std::vector<std::string> ReadAll(const std::string& input) {
  std::istringstream in(input);
  CsvReader reader(in);
  std::vector<std::string> out;
  Fields fields;
  int64_t line = 0;
  std::string error;
  for (CsvReader::Result r; (r = reader.Next(&fields, &line, &error)) != CsvReader::Result::kEnd;) {
    std::string s(1, 'L');
    s.append(std::to_string(line));
    if (r == CsvReader::Result::kError) {
      out.push_back(s + "! " + error);
      continue;
    }
    s += ":";
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "|" : "") + fields[i];
    out.push_back(s);
  }
  return out;
}

TEST(CsvReader, ReadsRecordsWithTheLineTheyStartOn) {
  const struct {
    const char* what;
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"LF ends", "a,b\nc,d\n", {"L1:a|b", "L2:c|d"}},
      {"CRLF ends", "a,b\r\nc,d\r\n", {"L1:a|b", "L2:c|d"}},
      {"no final line end", "a,b", {"L1:a|b"}},
      {"empty fields", ",,\n", {"L1:||"}},
      {"byte order mark skipped",
       "\xEF\xBB\xBF"
       "a,b\n",
       {"L1:a|b"}},
      {"broken byte order mark",
       "\xEF\xBB"
       "a,b\nok\n",
       {"L1! the input starts with a broken byte order mark", "L2:ok"}},
      {"empty lines skipped", "\n\r\na\n\n", {"L3:a"}},
      {"quoted comma and quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {"L1:a,b|say \"hi\""}},
      {"quoted line ends", "\"x\ny\",z\nnext\n", {"L1:x\ny|z", "L3:next"}},
      {"quoted CRLF kept", "\"x\r\ny\"\r\n", {"L1:x\r\ny"}},
      {"quoted empty", "\"\",a\n", {"L1:|a"}},
      {"text after a closing quote",
       "\"a\"b,c\nok\n",
       {"L1! a quoted field is followed by text before the next comma", "L2:ok"}},
      {"quote inside a plain field",
       "a\"b,c\nok\n",
       {"L1! a quote inside an unquoted field", "L2:ok"}},
      {"unclosed quote",
       "ok\n\"open,\nstill\n",
       {"L1:ok", "L2! a quoted field is not closed before the end of the input"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.in), c.out) << c.what;
}

TEST(JsonString, EscapesWhatJsonForbids) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"ñ/\x7f", "\"ñ/\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvex_cli::JsonString(c.in), c.out);
}

TEST(DummyLayout, DecodesTheStoredBytes) {
  uint8_t rec[tolvex_cli::kDummySize] = {};
  std::memcpy(rec, "Jos\x82", 4);  // CP850 0x82 is e with acute
  std::memcpy(rec + 15, "Mu\xA4oz", 5);
  const uint8_t tail[6] = {0x15, 0xCD, 0x5B, 0x07, 0xFE, 0xFF};  // 123456789, -2
  std::memcpy(rec + 65, tail, 6);
  const tolvex_cli::DummyRecord r = tolvex_cli::DecodeDummy(rec);
  EXPECT_EQ(tolvex_cli::DummyFields(r), (Fields{"José", "Muñoz", "123456789", "-2"}));

  uint8_t again[tolvex_cli::kDummySize];
  std::memset(again, 0xEE, sizeof again);
  tolvex_cli::EncodeDummy(r, again);
  EXPECT_EQ(0, std::memcmp(rec, again, sizeof rec));
}

TEST(DummyLayout, TextWithoutNulIsTakenToItsWidth) {
  uint8_t rec[tolvex_cli::kDummySize];
  std::memset(rec, 'x', sizeof rec);
  const tolvex_cli::DummyRecord r = tolvex_cli::DecodeDummy(rec);
  EXPECT_EQ(r.nombre, std::string(15, 'x'));
  EXPECT_EQ(r.apellidos, std::string(50, 'x'));
}

TEST(DummyLayout, ParsesFieldsWithinTheirLimits) {
  std::string error;
  auto r = tolvex_cli::ParseDummyFields(
      {"ñññññññññññññ?", std::string(49, 'a'), "-2147483648", "32767"}, &error);
  ASSERT_TRUE(r.has_value()) << error;
  EXPECT_EQ(r->nombre, std::string(13, '\xA4') + "?");
  EXPECT_EQ(r->dni, INT32_MIN);
  EXPECT_EQ(r->grupo, 32767);
}

TEST(DummyLayout, RefusesFieldsThatDoNotFit) {
  const struct {
    Fields in;
    std::string error;
  } cases[] = {
      {{"a", "b", "1"}, "3 fields where the layout has 4 (nombre, apellidos, DNI, Grupo)"},
      {{"a", "b", "1", "2", "3"},
       "5 fields where the layout has 4 (nombre, apellidos, DNI, Grupo)"},
      {{std::string(15, 'n'), "b", "1", "2"},
       "nombre is 15 bytes in code page 850; at most 14 fit"},
      {{"n", std::string(25, '\xC3'), "1", "2"},
       "apellidos has a character that code page 850 lacks, or is not UTF-8"},
      {{"n", std::string(50, 'a'), "1", "2"},
       "apellidos is 50 bytes in code page 850; at most 49 fit"},
      {{"€", "b", "1", "2"}, "nombre has a character that code page 850 lacks, or is not UTF-8"},
      {{std::string("a\0b", 3), "b", "1", "2"}, "nombre holds a NUL byte"},
      {{"a", "b", "2147483648", "2"}, "DNI 2147483648 is out of range (-2147483648 to 2147483647)"},
      {{"a", "b", "1", "-32769"}, "Grupo -32769 is out of range (-32768 to 32767)"},
      {{"a", "b", "", "2"}, "DNI \"\" is not a whole number"},
      {{"a", "b", "12x", "2"}, "DNI \"12x\" is not a whole number"},
      {{"a", "b", " 1", "2"}, "DNI \" 1\" is not a whole number"},
      {{"a", "b", "1", "2.5"}, "Grupo \"2.5\" is not a whole number"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(tolvex_cli::ParseDummyFields(c.in, &error).has_value()) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(DummyLayout, ProgramHeaderIsTheConsoleProgramsOwn) {
  const YourHeader h = tolvex_cli::DummyProgramHeader();
  EXPECT_EQ(std::string(h.ProgName, 15), std::string("Dummy Prog...\0\0", 15));
  EXPECT_EQ(h.VerHi, 1);
  EXPECT_EQ(h.VerLow, 0);
  EXPECT_EQ(std::string(h.Other, 200), std::string(200, '\0'));
}

}  // namespace
