// The tool's text pieces on their own: CSV quoting and reading (line numbers
// of records and faults), JSON escaping and reading, each field kind decoded
// and encoded with its limits, and what every output format writes.
#include "formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "csv.h"
#include "json.h"
#include "json_read.h"
#include "layout.h"
#include "values.h"

namespace {

using tolvex_cli::CsvReader;
using Fields = std::vector<std::string>;

// A comma, a quote, a line feed or a carriage return brings on the quotes, and a quote inside is
// doubled: say "hi" becomes "say ""hi""". Blanks and letters beyond ASCII do not need them.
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
  // A row quotes field by field and ends in a line feed; an empty last field shows as the comma
  // before it.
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
  // A fault does not end the loop, kEnd does. The records after a bad line are therefore collected
  // too, which is how the cases below show that reading resumes on the next line.
  for (CsvReader::Result r; (r = reader.Next(&fields, &line, &error)) != CsvReader::Result::kEnd;) {
    std::string s(1, 'L');
    s.append(std::to_string(line));
    if (r == CsvReader::Result::kError) {
      out.push_back(s + "! " + error);
      continue;
    }
    s += ":";
    // The bar goes between fields, so a record of three empty fields shows as "L1:||".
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

using tolvex_cli::Column;
using tolvex_cli::Kind;

// A record of every field kind, 38 bytes, byte-packed.
const char* kAllKinds =
    "struct All { char t[6]; unsigned char b[2]; signed char i1; unsigned char u1; short i2;"
    " unsigned short u2; long i4; unsigned long u4; float f; double d; int m[2]; };";

// The elements of the array m become columns of their own, the second being m_1. An int takes 2
// bytes here and a long 4, whatever the compiler that builds the test uses.
tolvex_cli::Layout AllKinds() {
  tolvex_cli::Layout l;
  std::string error;
  EXPECT_TRUE(tolvex_cli::ParseDeclaration(kAllKinds, {}, &l, &error)) << error;
  return l;
}

// Returns a reference into l, so the layout must outlive it; do not pass a temporary. An unknown
// name fails the test but still yields the first column, because a reference has to refer to
// something.
const Column& Col(const tolvex_cli::Layout& l, const std::string& name) {
  for (const Column& c : l.columns) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no column " << name;
  return l.columns[0];
}

// AppendText and AppendHex take a pointer to the field itself, while AppendNumber takes the start
// of the record together with the column. Mixing the two up would read the wrong bytes for any
// field not at offset 0.
std::string Decoded(const Column& c, const uint8_t* rec) {
  std::string out;
  if (c.kind == Kind::kText) {
    tolvex_cli::AppendText(out, rec + c.offset, c.size);
  } else if (c.kind == Kind::kBytes) {
    tolvex_cli::AppendHex(out, rec + c.offset, c.size);
  } else {
    tolvex_cli::AppendNumber(out, c, rec);
  }
  return out;
}

TEST(Values, EveryKindEncodesAndDecodesToTheSameText) {
  const tolvex_cli::Layout l = AllKinds();
  // 6+2+1+1+2+2+4+4+4+8+4 bytes. The record buffers below are sized 38 by hand, so a layout of
  // another size must stop the test before anything is written into them.
  ASSERT_EQ(l.size, 38);
  // Numbers are stored low byte first: 300 is 0x012C and becomes 2C 01. Text goes from UTF-8 to
  // code page 850, where ñ is the one byte 0xA4, so "Peña" takes 4 bytes and the other 2 are
  // filled with NUL.
  const struct {
    const char* column;
    std::string text;
    std::vector<uint8_t> bytes;  // what the field then holds
    std::string decoded = "";    // when not `text` itself
  } cases[] = {
      {"t", "Peña", {'P', 'e', 0xA4, 'a', 0, 0}},
      {"t", "seis!!", {'s', 'e', 'i', 's', '!', '!'}},  // fills the field: no NUL
      {"t", "", {0, 0, 0, 0, 0, 0}},
      {"b", "00ff", {0x00, 0xFF}},
      {"b", "\\x0a0b", {0x0A, 0x0B}, "0a0b"},
      {"i1", "-128", {0x80}},
      {"u1", "255", {0xFF}},
      {"i2", "-2", {0xFE, 0xFF}},
      {"u2", "65535", {0xFF, 0xFF}},
      {"i4", "-2147483648", {0x00, 0x00, 0x00, 0x80}},
      {"u4", "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"f", "0.1", {0xCD, 0xCC, 0xCC, 0x3D}},
      // FLT_MAX's shortest text reads as a double just above it.
      {"f", "3.4028235e+38", {0xFF, 0xFF, 0x7F, 0x7F}},
      {"f", "-3.4028235e+38", {0xFF, 0xFF, 0x7F, 0xFF}},
      // Just below the midpoint between FLT_MAX and 2^128 still rounds to FLT_MAX.
      {"f", "3.402823567797336e+38", {0xFF, 0xFF, 0x7F, 0x7F}, "3.4028235e+38"},
      {"f", "-Infinity", {0, 0, 0x80, 0xFF}},
      {"d", "-2.5", {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {"d", "NaN", {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {"d", "-Infinity", {0, 0, 0, 0, 0, 0, 0xF0, 0xFF}},
      {"m_1", "300", {0x2C, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    const Column& col = Col(l, c.column);
    // The filler shows which bytes were written. The count below relies on it, so no expected
    // field value may contain 0xEE.
    std::vector<uint8_t> rec(38, 0xEE);
    std::string error;
    ASSERT_TRUE(tolvex_cli::EncodeValue(col, c.text, rec.data(), &error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + col.offset, rec.begin() + col.offset + col.size),
              c.bytes);
    // The bytes around the field are left alone.
    EXPECT_EQ(std::count(rec.begin(), rec.end(), 0xEE), 38 - col.size);
    // An empty decoded stands for text itself. This also holds for the empty text, where both are
    // empty.
    EXPECT_EQ(Decoded(col, rec.data()), c.decoded.empty() ? c.text : c.decoded);
  }
}

TEST(Values, TextStopsAtItsNulAndDropsWhatFollows) {
  const tolvex_cli::Layout l = AllKinds();
  // The initialiser sets the bytes after 'z' to zero, so the field b, which follows the six bytes
  // of t at offset 6, holds two zeros.
  uint8_t rec[38] = {'a', 'b', 0, 'x', 'y', 'z'};
  EXPECT_EQ(Decoded(Col(l, "t"), rec), "ab");
  EXPECT_TRUE(tolvex_cli::TextEmpty(Col(l, "b"), rec + 6));
}

// Each reason starts with the column name, and range faults state the limits. The values sit close
// to the edge, such as 4294967296, one more than a u4 holds. Twenty nines exceed even 64 bits, yet
// must be reported as out of range and not as something other than a whole number.
TEST(Values, RefusesWhatDoesNotFitItsField) {
  const tolvex_cli::Layout l = AllKinds();
  const struct {
    const char* column;
    // A std::string, so that a case can hold a NUL byte in the middle.
    std::string text;
    std::string error;
  } cases[] = {
      {"t", "sieteee", "t is 7 bytes in code page 850; at most 6 fit"},
      {"t", "a€", "t has a character that code page 850 lacks: '€' (U+20AC)"},
      {"t",
       "Pe\xF1"
       "a",
       "t has a byte that is not UTF-8: 0xF1"},                   // Windows-1252, read as UTF-8
      {"t", "\xE2\x82", "t has a byte that is not UTF-8: 0xE2"},  // a character cut short
      {"t", std::string("a\0b", 3), "t holds a NUL byte"},
      {"b", "0", "b needs 4 hex digits (2 bytes), not 1"},
      {"b", "zz00", "b \"zz00\" is not hex"},
      {"i1", "128", "i1 128 is out of range (-128 to 127)"},
      {"u1", "-1", "u1 -1 is out of range (0 to 255)"},
      {"i2", "32768", "i2 32768 is out of range (-32768 to 32767)"},
      {"u4", "4294967296", "u4 4294967296 is out of range (0 to 4294967295)"},
      {"i4", "99999999999999999999",
       "i4 99999999999999999999 is out of range (-2147483648 to "
       "2147483647)"},
      {"i4", "", "i4 \"\" is not a whole number"},
      {"i4", " 1", "i4 \" 1\" is not a whole number"},
      {"i2", "2.5", "i2 \"2.5\" is not a whole number"},
      {"f", "1e39", "f 1e39 is beyond the range of a float"},
      // The midpoint between FLT_MAX and 2^128 rounds to even: past FLT_MAX.
      {"f", "340282356779733661637539395458142568448",
       "f 340282356779733661637539395458142568448 is beyond the range of a float"},
      {"f", "-3.4028236e+38", "f -3.4028236e+38 is beyond the range of a float"},
      {"d", "abc", "d \"abc\" is not a number (NaN, Infinity and -Infinity are)"},
      {"d", "inf", "d \"inf\" is not a number (NaN, Infinity and -Infinity are)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<uint8_t> rec(38, 0xEE);
    std::string error;
    EXPECT_FALSE(tolvex_cli::EncodeValue(Col(l, c.column), c.text, rec.data(), &error));
    EXPECT_EQ(error, c.error);
    // A refusal must leave the whole record untouched, the field included, so a value may not be
    // written in part before its fault is found.
    EXPECT_EQ(rec, std::vector<uint8_t>(38, 0xEE));
  }
}

// What each format writes for two records of a small layout: a text with
// what CSV, SQL and COPY must quote, an empty text, a number and bytes.
std::string Written(tolvex_cli::Format f, tolvex_cli::Dialect d, bool marks = false) {
  tolvex_cli::DumpRequest request;
  request.format = f;
  request.dialect = d;
  // The quote in the table name has to be doubled in SQL: "t""x".
  request.table = "t\"x";
  request.marks = marks;
  std::string error;
  EXPECT_TRUE(tolvex_cli::ParseDeclaration(
      "struct R { char s[12]; short n; unsigned char raw[2]; double d; };", {}, &request.layout,
      &error));
  std::ostringstream out;
  tolvex_cli::Sink sink(out);
  auto w = tolvex_cli::MakeWriter(request, sink);
  w->Begin();
  // 24 bytes: s at 0, n at 12, raw at 14 and d at 16. What is not set below stays zero, so d is 0
  // and the text ends at a NUL.
  std::vector<uint8_t> rec(request.layout.size, 0);
  // Nine bytes, which fit the twelve of s: an apostrophe, a comma, two quotes, a tab and a
  // backslash, so that what CSV, JSON, SQL strings and COPY treat specially is all there.
  const std::string text = "a'b,\"c\"\t\\";
  std::memcpy(rec.data(), text.data(), text.size());
  // Both bytes of n set make -1; the one byte set in raw makes ab00.
  rec[12] = 0xFF;
  rec[13] = 0xFF;
  rec[14] = 0xAB;
  // The 0 is the number the hex format prints before a live record, and the 3 comes out as _slot.
  // The deleted record below has -1 in the first place and is printed as "deleted slot 1".
  w->Record({tolvex_cli::State::kLive, 0, 3}, rec.data());
  std::vector<uint8_t> empty(request.layout.size, 0);
  // The two highest bytes of d, stored last: 0x7FF0 followed by zeros is infinity.
  empty[22] = 0xF0;  // +Infinity
  empty[23] = 0x7F;
  w->Record({tolvex_cli::State::kDeleted, -1, 1}, empty.data());
  w->End();
  // Text can still wait in the sink's buffer after End, so the stream is read only once it has
  // been flushed.
  EXPECT_TRUE(sink.Flush());
  return out.str();
}

TEST(Writers, EachFormatQuotesWhatItMust) {
  using tolvex_cli::Dialect;
  using tolvex_cli::Format;
  // The two dialects differ in the type of the bytes column: blob for SQLite, bytea for
  // PostgreSQL.
  const std::string ddl_sqlite =
      "CREATE TABLE \"t\"\"x\" (\n  \"s\" varchar(12),\n  \"n\" smallint,\n  \"raw\" blob,\n"
      "  \"d\" double precision\n);\n";
  const std::string ddl_pg =
      "CREATE TABLE \"t\"\"x\" (\n  \"s\" varchar(12),\n  \"n\" smallint,\n  \"raw\" bytea,\n"
      "  \"d\" double precision\n);\n";
  // Infinity has no common spelling: CSV and COPY write Infinity, JSON a string, since it has no
  // such number, and SQLite 9e999, which overflows to infinity when read. The empty text is quoted
  // in CSV, unlike what CsvField gives, because PostgreSQL by default loads a bare empty CSV field
  // as NULL. COPY text takes a backslash as an escape, so the one before x is doubled there.
  const struct {
    Format f;
    Dialect d;
    // With marks set, CSV and NDJSON put _state and _slot before the columns of the layout.
    bool marks;
    std::string out;
  } cases[] = {
      {Format::kHex, Dialect::kSqlite, false,
       "0: 61 27 62 2c 22 63 22 09 5c 00 00 00 ff ff ab 00 00 00 00 00 00 00 00 00\n"
       "deleted slot 1: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 7f\n"},
      {Format::kCsv, Dialect::kSqlite, false,
       "s,n,raw,d\n\"a'b,\"\"c\"\"\t\\\",-1,\\xab00,0\n\"\",0,\\x0000,Infinity\n"},
      {Format::kCsv, Dialect::kSqlite, true,
       "_state,_slot,s,n,raw,d\nlive,3,\"a'b,\"\"c\"\"\t\\\",-1,\\xab00,0\n"
       "deleted,1,\"\",0,\\x0000,Infinity\n"},
      {Format::kNdjson, Dialect::kSqlite, false,
       "{\"s\": \"a'b,\\\"c\\\"\\t\\\\\", \"n\": -1, \"raw\": \"ab00\", \"d\": 0}\n"
       "{\"s\": \"\", \"n\": 0, \"raw\": \"0000\", \"d\": \"Infinity\"}\n"},
      {Format::kNdjson, Dialect::kSqlite, true,
       "{\"_state\": \"live\", \"_slot\": 3, \"s\": \"a'b,\\\"c\\\"\\t\\\\\", \"n\": -1, "
       "\"raw\": \"ab00\", \"d\": 0}\n"
       "{\"_state\": \"deleted\", \"_slot\": 1, \"s\": \"\", \"n\": 0, \"raw\": \"0000\", "
       "\"d\": \"Infinity\"}\n"},
      {Format::kSql, Dialect::kSqlite, false,
       "BEGIN TRANSACTION;\n" + ddl_sqlite +
           "INSERT INTO \"t\"\"x\" VALUES\n('a''b,\"c\"\t\\',-1,X'ab00',0),\n('',0,X'0000',9e999);"
           "\nCOMMIT;\n"},
      {Format::kSql, Dialect::kPostgresql, false,
       "SET client_encoding = 'UTF8';\nBEGIN;\n" + ddl_pg +
           "COPY \"t\"\"x\" (\"s\", \"n\", \"raw\", \"d\") FROM stdin;\n"
           "a'b,\"c\"\\t\\\\\t-1\t\\\\xab00\t0\n\t0\t\\\\x0000\tInfinity\n\\.\nCOMMIT;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Written(c.f, c.d, c.marks), c.out);
  }
}

TEST(Writers, JsonCarriesTheHeaderAndTheLayout) {
  const std::string out = Written(tolvex_cli::Format::kJson, tolvex_cli::Dialect::kSqlite);
  // The 11 characters of the opening key are compared, not what the header holds.
  EXPECT_EQ(out.substr(0, 11), "{\"header\": ");
  // The layout travels as its declaration text, so a reader can parse it again, and it comes
  // before the records it describes.
  EXPECT_NE(out.find("\n\"layout\": \"struct R { char s[12]; short n; unsigned char raw[2]; "
                     "double d; };\",\n\"records\": [\n{\"s\": "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.substr(out.size() - 4), "\n]}\n");
}

TEST(Writers, SqliteSplitsInsertsAndCommitsOnce) {
  tolvex_cli::DumpRequest request;
  request.format = tolvex_cli::Format::kSql;
  request.table = "n";
  // A single column of one byte, so every row is the short X'07' and the word INSERT cannot turn
  // up inside a value.
  request.layout = tolvex_cli::RawLayout(1);
  std::ostringstream out;
  tolvex_cli::Sink sink(out);
  auto w = tolvex_cli::MakeWriter(request, sink);
  w->Begin();
  const uint8_t b = 7;
  // 1001 rows are two full statements of 500 and one row over, which shows that the last, short
  // statement is closed too.
  for (int i = 0; i < 1001; ++i) w->Record({}, &b);
  w->End();
  ASSERT_TRUE(sink.Flush());
  const std::string s = out.str();
  size_t inserts = 0;
  // Each search starts one past the last match, otherwise it would find the same one for ever.
  for (size_t at = s.find("INSERT"); at != std::string::npos; at = s.find("INSERT", at + 1)) {
    ++inserts;
  }
  EXPECT_EQ(inserts, 3u);  // 500, 500, 1
  EXPECT_EQ(s.substr(s.size() - 17), "(X'07');\nCOMMIT;\n");
}

TEST(Writers, AFailedWriteIsRemembered) {
  std::ostringstream out;
  // With badbit set the stream refuses all output, which stands for a full disk or a closed pipe.
  out.setstate(std::ios::badbit);
  tolvex_cli::Sink sink(out);
  sink.buf() = "x";
  EXPECT_FALSE(sink.Flush());
  // The failure must outlast the call that met it, so a caller can ask once at the end.
  EXPECT_FALSE(sink.ok());
}

// A JSON value as compact text, to compare what the reader built.
std::string Shown(const tolvex_cli::JsonValue& v) {
  using tolvex_cli::JsonValue;
  // Strings are put in angle brackets so that the string "1" cannot pass for the number 1, and
  // items and members each end in a semicolon, so an empty array shows as [].
  switch (v.type) {
    case JsonValue::kNull:
      return "null";
    // Numbers keep the spelling of the input: 1E+2 is shown as 1E+2 and -0 as -0, so a conversion
    // inside the reader would be noticed.
    case JsonValue::kBool:
    case JsonValue::kNumber:
      return v.text;
    case JsonValue::kString:
      return "<" + v.text + ">";
    case JsonValue::kArray: {
      std::string s = "[";
      for (const auto& i : v.items) s += Shown(i) + ";";
      return s + "]";
    }
    case JsonValue::kObject: {
      std::string s = "{";
      for (const auto& [k, m] : v.members) s += k + "=" + Shown(m) + ";";
      return s + "}";
    }
  }
  // The switch returns for the types it lists; this covers a value outside them and gives every
  // path a return.
  return "";
}

TEST(JsonReader, ReadsValuesAndSaysWhatIsWrong) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"{\"a\": [1, -2.5e3, true, null], \"b\": {}}", "{a=[1;-2.5e3;true;null;];b={};}"},
      {" \"\\u00f1\\ud83d\\ude00\\n\\\"\" ", "<ñ😀\n\">"},
      {"[]", "[]"},
      {"[1,", "! expected a value but found the end of the input"},
      {"{\"a\" 1}", "! expected ':' but found '1'"},
      {"{\"a\": 1 \"b\": 2}", "! expected ',' or '}' in an object but found '\"'"},
      {"\"open", "! a string is not closed before the end of the input"},
      {"\"\\x\"", "! an unknown escape in a string"},
      {"\"\\ud800\"", "! a \\u escape of half a surrogate pair"},
      {"nope", "! 'nope' is no JSON value (true, false and null are)"},
      {"[0, -0, 1.5, -0.25e-3, 1E+2, 1e2, 0e0]", "[0;-0;1.5;-0.25e-3;1E+2;1e2;0e0;]"},
      {"0012", "! a number may not start with 0 followed by digits (0012 is no JSON)"},
      {"-012", "! a number may not start with 0 followed by digits (0012 is no JSON)"},
      {"12x", "! 'x' right after the number 12"},
      {"[1.]", "! a number needs digits after '.', not ']'"},
      {"[.5]", "! expected a value but found '.'"},
      {"[+1]", "! expected a value but found '+'"},
      {"[1e]", "! an exponent needs digits, not ']'"},
      {"[-]", "! a number needs a digit, not ']'"},
      {"[1,2,]", "! expected a value but found ']'"},
      {"truex", "! 'truex' is no JSON value (true, false and null are)"},
      {"[true1]", "! 'true1' is no JSON value (true, false and null are)"},
      {"[null-]", "! '-' right after null"},
      {"\"\\udc00\"", "! a \\u escape of half a surrogate pair"},
      {"\"a\xC3\"", "! a string holds a UTF-8 character cut short"},
      {"\"\xC0\xAF\"", "! a string holds byte 0xC0, which is no UTF-8"},
      {"\"\xED\xA0\x80\"", "! a string holds bytes that are no UTF-8 character"},
      {"\"\xC3\xB1\"", "<ñ>"},
      {"[1 2]", "! expected ',' or ']' in an array but found '2'"},
      {std::string(100, '['), "! values nested too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::istringstream in(c.in);
    tolvex_cli::JsonReader r(in);
    tolvex_cli::JsonValue v;
    std::string error;
    // The "! " marks a reason, so a refused input cannot be mistaken for a value that was read.
    EXPECT_EQ(r.Value(&v, &error) ? Shown(v) : "! " + error, c.out);
  }
}

TEST(JsonReader, EveryCutOfADocumentIsAValueOrAReason) {
  // An object has to be closed by its last brace, so no shorter part of it is a value. A bare
  // number would not do here: 12 cut to 1 is still valid.
  const std::string doc =
      "{\"a\": [1, -2.5e3, \"x\\u00e9\\\"\"], \"b\": {\"c\": null, \"d\": true}}";
  // Runs from the empty input up to and including the whole document, the one length that must
  // succeed. The cuts fall inside numbers, words, escapes and strings, and each must end in a
  // reason.
  for (size_t cut = 0; cut <= doc.size(); ++cut) {
    std::istringstream in(doc.substr(0, cut));
    tolvex_cli::JsonReader r(in);
    tolvex_cli::JsonValue v;
    std::string error;
    const bool ok = r.Value(&v, &error);
    EXPECT_EQ(ok, cut == doc.size()) << doc.substr(0, cut);
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
