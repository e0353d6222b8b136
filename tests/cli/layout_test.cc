// Record layouts from C declarations: how each type and option lays bytes
// out, header files as old programs wrote them, every refusal with its line,
// the console program's layout held against DummyStruct, and the guess of a
// declaration from records' bytes read back as a layout.
#include "layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tolvex/test_util.h"
#include "guess.h"
#include "layout_file.h"
#include "layout_shape.h"
#include "record.h"

namespace {

using tolvex_cli::Kind;
using tolvex_cli::Layout;
using tolvex_cli::LayoutOptions;

// Packs the three settings the cases vary. A case that gives {} instead takes the library's
// defaults, which the expected shapes show to be a 2-byte int and no padding.
LayoutOptions Options(int int_bits, int align, const std::string& struct_name = "") {
  LayoutOptions o;
  o.int_bits = int_bits;
  o.align = align;
  o.struct_name = struct_name;
  return o;
}

using tolvex_test::Shape;

// Shape parses each declaration and flattens the layout into one string, so a wrong offset, kind,
// size or count shows up as a readable difference in a single comparison.
TEST(Layout, TypesAreLaidOutAsTheDosCompilersDid) {
  const struct {
    std::string decl;
    // Alignment is a ceiling, not a fixed step. With Options(16, 2) a long goes to the next even
    // offset, 6, and not to 8. With packed defaults a nested struct may start on an odd byte, as
    // p_1_x does at 9 after the 5 bytes of p[0] that began at 4.
    LayoutOptions options;
    std::string shape;
  } cases[] = {
      {"struct Item { char code[10]; long qty; double price; };",
       {},
       "22: code@0 text10 qty@10 int4 price@14 float8"},
      {"struct S { char c; signed char s; unsigned char u; unsigned char raw[3]; };",
       {},
       "6: c@0 int1 s@1 int1 u@2 uint1 raw@3 bytes3"},
      {"struct S { short a; int b; unsigned c; unsigned int d; long int e; unsigned long f; "
       "float g; short int h; };",
       {},
       "22: a@0 int2 b@2 int2 c@4 uint2 d@6 uint2 e@8 int4 f@12 uint4 g@16 float4 h@20 int2"},
      {"struct S { int a; unsigned b; };", Options(32, 1), "8: a@0 int4 b@4 uint4"},
      {"struct S { int marks[5]; char names[3][8]; };", {}, "34: marks@0 int2x5 names@10 text8x3"},
      {"struct S { char c; short s; char d; long l; double x; };", Options(16, 2),
       "18: c@0 int1 _pad1@1 bytes1 pad s@2 int2 d@4 int1 _pad5@5 bytes1 pad l@6 int4 x@10 "
       "float8"},
      {"struct S { char c; long l; char d; };", Options(16, 4),
       "12: c@0 int1 _pad1@1 bytes3 pad l@4 int4 d@8 int1 _pad9@9 bytes3 pad"},
      {"struct S { int a, b[2], c; };", {}, "8: a@0 int2 b@2 int2x2 c@6 int2"},
      {"struct S { const char name[4]; volatile short n; };", {}, "6: name@0 text4 n@4 int2"},
      {"struct In { short x; char y[3]; }; struct Out { long id; struct In p[2]; };",
       {},
       "14: id@0 int4 p_0_x@4 int2 p_0_y@6 text3 p_1_x@9 int2 p_1_y@11 text3"},
      {"enum Color { RED, GREEN }; struct S { enum Color c; };", {}, "2: c@0 int2"},
  };
  // Tail padding traced for { char c; long l; char d; } at alignment 4: c takes byte 0, three pad
  // bytes bring l to 4, d lands at 8, and three more round the 9 bytes up to 12, so that records
  // placed one after another keep l aligned.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decl);
    EXPECT_EQ(Shape(c.decl, c.options), c.shape);
  }
}

// A member that is an array stays one member but becomes several columns. The ints of m take 0, 2
// and 4 and the two 4-byte texts of t take 6 and 10, while char c[1] is a single text and keeps
// its name without an index.
TEST(Layout, ColumnsNameEachElementOfAnArray) {
  Layout l;
  std::string error;
  ASSERT_TRUE(tolvex_cli::ParseDeclaration("struct S { int m[3]; char t[2][4]; char c[1]; };", {},
                                           &l, &error));
  std::vector<std::string> names;
  // Joining name and offset lets one vector comparison check both, and the order of the columns as
  // well.
  for (const auto& c : l.columns) names.push_back(c.name + "@" + std::to_string(c.offset));
  EXPECT_EQ(names,
            (std::vector<std::string>{"m_0@0", "m_1@2", "m_2@4", "t_0@6", "t_1@10", "c@14"}));
}

// A fault found at a token carries its line number. The duplicate member and the choice among
// several structs concern the declaration as a whole, so those two messages have none.
TEST(Layout, RefusesWhatHasNoSureLayoutWithItsLine) {
  const struct {
    std::string decl;
    std::string error;
  } cases[] = {
      {"struct S {\n  long double x;\n};",
       "line 2: long double has no layout here (10 bytes on some DOS compilers, 8 on others); "
       "declare the bytes as unsigned char x[N]"},
      {"struct S { long long x; };",
       "line 1: long long did not exist on the DOS compilers; declare it as two longs or as "
       "unsigned char x[8]"},
      {"struct S { int flag : 1; };", "line 1: bit-field 'flag' has no byte layout to read"},
      {"struct S { union { int a; long b; } u; };",
       "line 1: a union has no one layout to read its bytes by"},
      {"struct S { Money m; };", "line 1: unknown type 'Money'"},
      {"struct S { char t[N]; };", "line 1: 'N' is not a #define of a number"},
      {"struct S { char t[0]; };", "line 1: array 't' has size 0"},
      {"struct S { char t[70000]; };", "line 1: 't' is wider than any record"},
      {"struct S { struct T t; };", "line 1: struct 'T' is not defined"},
      {"struct S { int a; int a; };", "two members are named 'a'"},
      {"struct S { int a; ", "line 1: struct 'S' is not closed"},
      {"struct S { };", "line 1: struct 'S' has no members"},
      {"int x;", "line 1: no struct definition found"},
      {"struct A { int a; }; struct B { int b; };",
       "the declaration defines several structs (A, B); --struct NAME picks the record"},
      {"struct S { signed unsigned x; };",
       "line 1: this combination of type words is not a C type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decl);
    // Shape puts "! " before the parser's message. A declaration wrongly accepted would give a
    // shape such as "2: ..." here and fail the comparison, so acceptance needs no check of its
    // own.
    EXPECT_EQ(Shape(c.decl), "! " + c.error);
  }
  // Asking for a struct that is not there is refused even when the declaration holds just one; the
  // name given is not ignored in favour of the sole candidate.
  EXPECT_EQ(Shape("struct A { int a; };", Options(16, 1, "B")),
            "! no struct 'B'; --struct takes A");
  // Typedef names are taken too; a name that differs only in case is named.
  EXPECT_EQ(Shape("typedef struct Socio { char n[4]; } SOCIO; struct Otro { short x; };"
                  " typedef struct Otro OTRO;",
                  Options(16, 1, "socio")),
            "! no struct 'socio'; --struct takes OTRO, Otro, SOCIO, Socio (names keep their "
            "case: SOCIO or Socio)");
  Layout l;
  std::string error;
  // The declaration itself is fine here; the 8-bit int width is what gets refused. The message
  // names the command line's option, so its wording belongs to the tool's interface.
  EXPECT_FALSE(tolvex_cli::ParseDeclaration("struct A { int a; };", Options(8, 1), &l, &error));
  EXPECT_EQ(error, "--int takes 16 or 32");
}

// The header mixes what a layout needs with what it must pass over: the include guard, a system
// #include, a function prototype and comments in both styles.
TEST(Layout, ReadsTheOldProgramsHeaderFile) {
  tolvex_test::TempDir dir;
  const std::string path = dir.File("fichas.h");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // MakeLayout opens the path.
  std::ofstream(path) << "/* Fichas de clientes */\n"
                         "#ifndef FICHAS_H\n"
                         "#define FICHAS_H\n"
                         "#include <stdio.h>\n"
                         "#define LNOMBRE 20   // con el NUL\n"
                         "#define LDIR (LNOMBRE * 2 + \\\n"
                         "              1)\n"
                         "typedef unsigned char BYTE;\n"
                         "typedef struct { int dia; BYTE mes; int anyo; } FECHA;\n"
                         "int LeeFicha(FILE *f, void *p);\n"
                         "typedef struct tagFicha {\n"
                         "  char nombre[LNOMBRE];\n"
                         "  char direccion[LDIR]; /* calle y numero */\n"
                         "  FECHA alta;\n"
                         "  BYTE estado;\n"
                         "  float saldo;\n"
                         "} FICHA, *PFICHA;\n"
                         "struct Indice { long pos; };\n"
                         "#endif\n";
  Layout l;
  std::string error;
  ASSERT_TRUE(tolvex_cli::MakeLayout(path, Options(16, 1, "FICHA"), &l, &error)) << error;
  // LDIR spans two lines and uses another macro: 20 * 2 + 1 = 41. FECHA is packed as 2 + 1 + 2 = 5
  // bytes, then come the BYTE and the float, 71 in all.
  EXPECT_EQ(l.size, 20 + 41 + 5 + 1 + 4);
  std::vector<std::string> names;
  for (const auto& c : l.columns) names.push_back(c.name);
  // The members of the nested FECHA are spread into the record's own columns, each with the name
  // of the outer member and an underscore before it.
  EXPECT_EQ(names, (std::vector<std::string>{"nombre", "direccion", "alta_dia", "alta_mes",
                                             "alta_anyo", "estado", "saldo"}));
  // The tag names the same struct; two records without --struct is a question.
  ASSERT_TRUE(tolvex_cli::MakeLayout(path, Options(16, 1, "tagFicha"), &l, &error)) << error;
  EXPECT_EQ(l.size, 71);
  // FECHA counts as a candidate although FICHA uses it as a member, and having no tag it is listed
  // by its typedef name. MakeLayout puts the path before the parser's message.
  EXPECT_FALSE(tolvex_cli::MakeLayout(path, {}, &l, &error));
  EXPECT_EQ(error, path +
                       ": the declaration defines several structs (FECHA, tagFicha, Indice); "
                       "--struct NAME picks the record");
  // A word that is neither "dummy" nor a declaration is taken as a path, so the message for a
  // missing file lists the three forms the option accepts.
  EXPECT_FALSE(tolvex_cli::MakeLayout(dir.File("none.h"), {}, &l, &error));
  EXPECT_EQ(error, "--layout " + dir.File("none.h") +
                       ": no such header file (a layout is 'dummy', a C declaration or a header "
                       "file)");
}

// A layout file is a regular file of at most a MiB, opened without
// blocking: a FIFO, a device that never ends or a huge file is refused at
// once with what it is (the alarm turns a hang into a failure).
TEST(Layout, OnlyABoundedRegularFileIsReadAsAHeader) {
  tolvex_test::TempDir dir;
  const std::string fifo = dir.File("pipe.h");
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait here
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.File("big.h");
  {
    // The inner block closes the stream before the file is measured. The struct line comes first
    // and is valid, so the refusal can come from the size alone: 25 bytes of text plus the full
    // limit in blanks.
    std::ofstream out(big);
    out << "struct R { char a[4]; };\n";
    out << std::string(tolvex_cli::kMostLayoutBytes, ' ');
  }
  const std::string fits = dir.File("fits.h");
  // The struct line is 25 bytes long with its newline, so this file is exactly kMostLayoutBytes.
  // If that line changes, the 25 has to change with it.
  std::ofstream(fits) << "struct R { char a[4]; };\n"
                      << std::string(tolvex_cli::kMostLayoutBytes - 25, ' ');
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo, "--layout " + fifo + " is a FIFO, not a header file"},
      {"/dev/zero", "--layout /dev/zero is a device, not a header file"},
      {dir.path().string(), "--layout " + dir.path().string() + " is a folder, not a header file"},
      {big, "--layout " + big +
                " is more than 1048576 bytes, too large for a header file of a "
                "record layout"},
  };
  ::alarm(20);
  for (const Case& c : cases) {
    Layout l;
    std::string error;
    EXPECT_FALSE(tolvex_cli::MakeLayout(c.path, {}, &l, &error)) << c.path;
    // The whole message is compared, because each kind of path must be named for what it is and
    // not reported as a failed read or a syntax error.
    EXPECT_EQ(error, c.error);
  }
  Layout l;
  std::string error;
  // The limit itself is still allowed; together with big.h this pins which side of the boundary is
  // refused.
  EXPECT_TRUE(tolvex_cli::MakeLayout(fits, {}, &l, &error)) << error;
  EXPECT_EQ(l.size, 4);
  ::alarm(0);
}

// Declaration() has to write out what the options decided, because its text is parsed again with
// the defaults. For Options(32, 4) the 4-byte int and the padding must survive a reading that
// assumes 2-byte ints and no alignment.
TEST(Layout, DeclarationReadsBackTheSameUnderAnyOptions) {
  for (const LayoutOptions& o : {Options(16, 1), Options(32, 4)}) {
    Layout l;
    std::string error;
    ASSERT_TRUE(tolvex_cli::ParseDeclaration(
        "struct R { char c; int i; unsigned char raw[3]; double d[2]; float f; };", o, &l, &error));
    Layout again;
    ASSERT_TRUE(tolvex_cli::ParseDeclaration(l.Declaration(), {}, &again, &error))
        << l.Declaration() << ": " << error;
    EXPECT_EQ(again.size, l.size);
    // Writing the second layout out again must give the same text, so the written form is stable
    // after one pass.
    EXPECT_EQ(again.Declaration(), l.Declaration());
    // This must stop the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(again.columns.size(), l.columns.size());
    for (size_t i = 0; i < l.columns.size(); ++i) {
      EXPECT_EQ(again.columns[i].offset, l.columns[i].offset);
      EXPECT_EQ(again.columns[i].name, l.columns[i].name);
    }
  }
}

TEST(Layout, DummyIsTheConsoleProgramsRecord) {
  const Layout& d = tolvex_cli::DummyLayout();
  // 15 + 50 + 4 + 2 = 71. The equality holds only while DummyStruct has no padding, as its DNI
  // starts at the odd offset 65.
  EXPECT_EQ(d.size, static_cast<int32_t>(sizeof(DummyStruct)));
  EXPECT_EQ(d.Declaration(),
            "struct DummyStruct { char nombre[15]; char apellidos[50]; long DNI; short Grupo; };");
  // The expected offsets come from the compiler's own view of DummyStruct, so a change to the
  // struct that the layout does not follow fails here.
  const struct {
    size_t offset, size;
  } expected[] = {{offsetof(DummyStruct, nombre), sizeof DummyStruct::nombre},
                  {offsetof(DummyStruct, apellidos), sizeof DummyStruct::apellidos},
                  {offsetof(DummyStruct, DNI), sizeof DummyStruct::DNI},
                  {offsetof(DummyStruct, Grupo), sizeof DummyStruct::Grupo}};
  ASSERT_EQ(d.columns.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<size_t>(d.columns[i].offset), expected[i].offset);
    EXPECT_EQ(static_cast<size_t>(d.columns[i].size), expected[i].size);
  }
  Layout named;
  std::string error;
  // "dummy" is a keyword of the layout option and is not looked up as a file.
  ASSERT_TRUE(tolvex_cli::MakeLayout("dummy", {}, &named, &error));
  EXPECT_EQ(named.Declaration(), d.Declaration());
}

std::vector<uint8_t> DummyBytes(const char* nombre, const char* apellidos, int32_t dni,
                                int16_t grupo) {
  // Zeroing the struct first keeps the bytes behind each text's NUL at zero. The guess reads raw
  // bytes, so leftovers there would alter what it finds.
  DummyStruct s{};
  std::snprintf(s.nombre, sizeof s.nombre, "%s", nombre);
  std::snprintf(s.apellidos, sizeof s.apellidos, "%s", apellidos);
  s.DNI = dni;
  s.Grupo = grupo;
  const auto* p = reinterpret_cast<const uint8_t*>(&s);
  return std::vector<uint8_t>(p, p + sizeof s);
}

// The shape of the guessed declaration, parsed back.
std::string GuessedShape(const std::vector<std::vector<uint8_t>>& recs, int32_t size) {
  // Parsing the guess again checks two things at once: that it is a valid declaration and that it
  // lays out as expected.
  return Shape(tolvex_cli::GuessDeclaration(recs, size, "x.fil"));
}

TEST(Guess, FindsTextsNumbersAndDoublesOfTheRecords) {
  std::vector<std::vector<uint8_t>> dummy;
  // DNI runs from 1000 to 2813, so its two upper bytes are zero in all 50 records; the guess must
  // still see one long rather than a short followed by zeros. Grupo runs from -3 to 3, which
  // brings in negative values.
  for (int k = 0; k < 50; ++k) {
    dummy.push_back(DummyBytes(k % 2 ? "Ana" : "Jose Luis", "Garcia", 1000 + 37 * k,
                               static_cast<int16_t>(k % 7 - 3)));
  }
  EXPECT_EQ(GuessedShape(dummy, 71),
            "71: text_0@0 text15 text_15@15 text50 long_65@65 int4 short_69@69 int2");

  // char code[6]; double price; short n; long big; then 4 bytes always zero.
  std::vector<std::vector<uint8_t>> items;
  for (int k = 0; k < 20; ++k) {
    // Bytes 20 to 27 are not written below, so they stay zero in all the records and come back as
    // the 8 bytes of zero_20.
    std::vector<uint8_t> r(28, 0);
    std::snprintf(reinterpret_cast<char*>(r.data()), 6, "A%d", k);
    const double price = 1.25 + k;
    // The fields sit at packed offsets, where a double at 6 is not aligned; memcpy copies the
    // bytes without needing alignment.
    std::memcpy(r.data() + 6, &price, 8);
    r[14] = static_cast<uint8_t>(k);
    // From k = 1 on the value no longer fits 16 bits, and at k = 19 it reaches 1330000, so both
    // halves of the long carry information.
    const int32_t big = 70000 * k;
    std::memcpy(r.data() + 16, &big, 4);
    items.push_back(r);
  }
  EXPECT_EQ(GuessedShape(items, 28),
            "28: text_0@0 text6 double_6@6 float8 short_14@14 int2 long_16@16 int4 zero_20@20 "
            "bytes8");
  // No records: bytes that say nothing become shorts, and the odd byte a char.
  EXPECT_EQ(GuessedShape({}, 5), "5: zero_0@0 bytes5");
}

// char name[8]; short n; double d; long big: texts that fill the field with
// no NUL or hold a line break, a double right after a short, and a long of
// large values of both signs, which is no pair of shorts.
TEST(Guess, FullTextsLineBreaksDoublesAfterShortsAndLongs) {
  const char* const names[] = {"Fernando", "Ana\nMar", "Eva", "Luis", "Mercedes", "Jo\nse"};
  std::vector<std::vector<uint8_t>> recs;
  for (int k = 0; k < 30; ++k) {
    std::vector<uint8_t> r(22, 0);
    // strlen leaves out the terminator. "Fernando" and "Mercedes" therefore fill the 8 bytes
    // completely and the short follows directly, with no NUL to mark the end of the text.
    std::memcpy(r.data(), names[k % 6], std::strlen(names[k % 6]));
    const auto n = static_cast<int16_t>(k * 3 - 20);
    std::memcpy(r.data() + 8, &n, 2);
    const double d = 12.5 * k + 0.25;
    std::memcpy(r.data() + 10, &d, 8);
    // The sign alternates and the magnitude starts at 99991, beyond what a 16-bit integer holds.
    const int32_t big = (k % 2 ? -1 : 1) * (123457 * k + 99991);
    std::memcpy(r.data() + 18, &big, 4);
    recs.push_back(r);
  }
  EXPECT_EQ(GuessedShape(recs, 22),
            "22: text_0@0 text8 short_8@8 int2 double_10@10 float8 long_18@18 int4");
}

// The byte A4 is the ñ of code page 850, and the example in the comment shows it as UTF-8. The
// search looks for whole lines, so the column where the comments begin is part of what is checked.
TEST(Guess, ShowsAnExampleOfEachMember) {
  const std::string decl =
      tolvex_cli::GuessDeclaration({DummyBytes("Mu\xA4oz", "x", 7, 0)}, 71, "d.fil");
  EXPECT_NE(decl.find("char text_0[15];              /* \"Muñoz\" */\n"), std::string::npos)
      << decl;
  EXPECT_NE(decl.find("long long_65;                 /* 7 */\n"), std::string::npos) << decl;
}

TEST(Layout, EveryCutAndMutationOfAHeaderIsALayoutOrAReason) {
  const std::string header =
      "#define N (3*2+1)\n/* c */ typedef unsigned char B; typedef struct { int a; B b[N]; } T;\n"
      "struct R { T t[2]; long l, m[2]; char s[N+1]; double d; }; // end\n";
  // The fixed seed makes a failure repeat with the same texts on the next run.
  std::mt19937 rng(5);
  for (size_t cut = 0; cut <= header.size(); ++cut) {
    // Pass 0 tries the bare prefix; the other three overwrite one byte of it with a random value,
    // which may be a NUL or a byte outside ASCII.
    for (int mutation = 0; mutation < 4; ++mutation) {
      std::string text = header.substr(0, cut);
      // The empty prefix must be left out, as rng() % text.size() would then divide by zero.
      if (mutation > 0 && !text.empty()) {
        text[rng() % text.size()] = static_cast<char>(rng() % 256);
      }
      Layout l;
      std::string error;
      if (tolvex_cli::ParseDeclaration(text, {}, &l, &error)) {
        // Success must mean a usable record of 1 to 65535 bytes; failure must give a reason, which
        // the other branch checks.
        EXPECT_GT(l.size, 0) << text;
        EXPECT_LE(l.size, 65535) << text;
      } else {
        EXPECT_FALSE(error.empty()) << text;
      }
    }
  }
}

TEST(Guess, AnyBytesGiveADeclarationOfTheirSize) {
  std::mt19937 rng(9);
  // The sizes include ones smaller than each number type and ones just below, at and above the 8
  // bytes of a double, where a guess could run past the end of the record.
  for (int32_t size : {1, 2, 3, 7, 8, 9, 31, 200}) {
    SCOPED_TRACE(size);
    std::vector<std::vector<uint8_t>> recs(20, std::vector<uint8_t>(static_cast<size_t>(size)));
    for (auto& r : recs) {
      // At least a third of the bytes are zero on average, so the noise holds runs that resemble
      // text endings and small numbers.
      for (auto& b : r) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    }
    Layout l;
    std::string error;
    ASSERT_TRUE(
        tolvex_cli::ParseDeclaration(tolvex_cli::GuessDeclaration(recs, size, "x"), {}, &l, &error))
        << error;
    EXPECT_EQ(l.size, size);
  }
}

}  // namespace
