// Header files as the old compilers read them: the preprocessor's
// conditionals, macros and includes, the constructs of DOS-era headers
// (array typedefs, nested and anonymous structs, near/far/huge pointers,
// sizeof, K&R function definitions), members whose names differ only in
// case, and the bounds on the files a layout reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../tolvex/test_util.h"
#include "layout.h"
#include "layout_shape.h"
#include "sql_names.h"

namespace {

using tolvex_cli::Layout;
using tolvex_cli::LayoutOptions;
using tolvex_cli::MemoryModel;

// Other options keep their defaults. Each string is NAME or NAME=VALUE, the form a refused define
// is told to take. An empty value still defines the name: "SMALL=" makes defined(SMALL) true.
LayoutOptions With(std::vector<std::string> defines, MemoryModel model = MemoryModel::kSmall) {
  LayoutOptions o;
  o.defines = std::move(defines);
  o.model = model;
  return o;
}

// Names the record to lay out when a header defines several. A typedef name serves as well as a
// struct tag: one case below picks struct Ficha through FICHA.
LayoutOptions Record(const std::string& name) {
  LayoutOptions o;
  o.struct_name = name;
  return o;
}

using tolvex_test::Shape;

// `f` applied `n` times: F(F(...F(x)...)).
std::string Calls(const std::string& f, int n, const std::string& x) {
  // With f = "F", n = 2 and x = "1" this gives "F(F(1))": n openings, the argument, then n
  // closings. n must not be negative, since it is cast to size_t for the count of closing
  // brackets.
  std::string s;
  for (int i = 0; i < n; ++i) s += f + "(";
  return s + x + std::string(static_cast<size_t>(n), ')');
}

// One declaration, the options it is read with and the text expected back. A layout reads "size:
// name@offset kindwidth", with "xN" after the width of an array, so "int2x6" is six 2-byte
// integers. A refusal is "! " and its message, so one table can hold both outcomes.
struct Case {
  std::string decl;
  LayoutOptions options;
  std::string shape;
};

// The trace puts the declaration beside a failure, and EXPECT rather than ASSERT lets the rest of
// the table run after a mismatch.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decl);
    EXPECT_EQ(Shape(c.decl, c.options), c.shape);
  }
}

// Where a branch is chosen, the expected size tells which one was taken. The VERSION header gives
// 1, 4 or 2 bytes: undefined VERSION is 0 and fails the first test, 0x0300 passes it, and SMALL
// defined leads to the #elif. The arm of ?: not chosen must not be evaluated, or its 1/0 would
// refuse the header. LEN(LEN(2)) comes to 4, so id starts at 1 + 4 = 5. A macro naming itself, N
// as (N + 1), must not expand without end.
TEST(LayoutHeader, ConditionalsAreEvaluatedAsThePreprocessorDoes) {
  // The same text is read with and without X defined, so the two sizes, 12 and 10, can come only
  // from the options.
  const std::string ln =
      "#ifndef X\n#define LN 10\n#else\n#define LN 12\n#endif\nstruct S { char n[LN]; };";
  Check({
      {ln, {}, "10: n@0 text10"},
      {ln, With({"X"}), "12: n@0 text12"},
      {"struct S {\n#if 0\n  long gone;\n#endif\n  short kept;\n};", {}, "2: kept@0 int2"},
      {"#if 0\nstruct Old { long a; };\n#endif\nstruct New { short b; };", {}, "2: b@0 int2"},
      // An unknown name is 0; defined() and the operators of C.
      {"#if VERSION >= 0x200 && !defined(SMALL)\n#define N 4\n#elif defined SMALL\n#define N 2\n"
       "#else\n#define N 1\n#endif\nstruct S { char t[N]; };",
       {},
       "1: t@0 text1"},
      {"#if VERSION >= 0x200 && !defined(SMALL)\n#define N 4\n#elif defined SMALL\n#define N 2\n"
       "#else\n#define N 1\n#endif\nstruct S { char t[N]; };",
       With({"VERSION=0x0300"}), "4: t@0 text4"},
      {"#if VERSION >= 0x200 && !defined(SMALL)\n#define N 4\n#elif defined SMALL\n#define N 2\n"
       "#else\n#define N 1\n#endif\nstruct S { char t[N]; };",
       With({"SMALL="}), "2: t@0 text2"},
      // Nested conditionals inside a branch not taken stay untaken, whatever they say.
      {"#if 0\n#if 1\nstruct A { int a; };\n#else\n#error never\n#endif\n#elif 2 > 1 ? 1 : 1/0\n"
       "struct B { int b; };\n#endif",
       {},
       "2: b@0 int2"},
      {"#define A 1\n#undef A\n#ifdef A\nstruct X { long x; };\n#else\nstruct Y { char y; };\n"
       "#endif",
       {},
       "1: y@0 int1"},
      {"#if 'A' == 65 && (-1 < 0) && (1 << 4) == 16 && 7 % 4 == 3 && (~0 & 0xF) == 15 && "
       "(5 ^ 1) == 4 && (2 | 1) == 3\nstruct S { char ok; };\n#endif",
       {},
       "1: ok@0 int1"},
      // Macros are replaced in the text: object-like, function-like, ## and nesting.
      {"#define BYTE unsigned char\n#define LEN(n) ((n) + 1)\n#define FIELD(t, n) t n;\n"
       "#define NAME(x) nombre_##x\nstruct S { BYTE b; char s[LEN(LEN(2))]; FIELD(long, id) "
       "char NAME(corto)[3]; };",
       {},
       "12: b@0 uint1 s@1 text4 id@5 int4 nombre_corto@9 text3"},
      {"#define N (N + 1)\nstruct S { char t[2]; };", {}, "2: t@0 text2"},
  });
}

// The line given is that of the faulty directive or macro use, but an unclosed #if is reported at
// the #if itself. A bad define from the options has no line, as it stands in no header. F(x)
// doubles its argument, so 24 nested calls would leave 2^24, about 16.8 million, copies of "1"
// from one short line; the growth has to be stopped by a bound.
TEST(LayoutHeader, BrokenDirectivesAreRefusedWithTheirLine) {
  Check({
      {"#if 1\nstruct S { int a; };", {}, "! line 1: #if has no #endif"},
      {"struct S { int a; };\n#else", {}, "! line 2: #else without #if"},
      {"#if 1\n#else\n#elif 1\n#endif\nstruct S { int a; };", {}, "! line 3: #elif after #else"},
      {"#ifndef __TURBOC__\n#error needs Turbo C\n#endif\nstruct S { int a; };",
       {},
       "! line 2: #error needs Turbo C"},
      {"#ifndef __TURBOC__\n#error needs Turbo C\n#endif\nstruct S { int a; };",
       With({"__TURBOC__=0x0200"}), "2: a@0 int2"},
      {"#if 1 / 0\n#endif\nstruct S { int a; };", {}, "! line 1: #if: division by zero"},
      {"#if (1\n#endif", {}, "! line 1: #if: expected ')'"},
      {"#if\n#endif", {}, "! line 1: #if without an expression"},
      {"#if 1 2\n#endif", {}, "! line 1: #if: unexpected '2'"},
      {"#if defined(\n#endif",
       {},
       "! line 1: 'defined' needs a name: defined NAME or defined(NAME)"},
      {"#define F(a, b) a b\nstruct S { F(int) x; };",
       {},
       "! line 2: F takes 2 arguments; it is given 1"},
      {"struct S { int a; };", With({"9X=1"}),
       "! '9X=1' is not a name to define (NAME or NAME=VALUE)"},
      {"#define F(x) x x\nstruct S { char a[" + Calls("F", 24, "1") + "]; };",
       {},
       "! line 2: the macros grow past any header"},
      {"#include \"defs.h\"\nstruct S { int a; };",
       {},
       "! line 1: #include \"defs.h\" needs the layout in a header file; a declaration given "
       "inline has no folder to look in"},
  });
}

// Headers written to a folder of their own, because an #include is looked up beside the file that
// holds it. The framework builds a new fixture object for each test, so tests don't see each
// other's headers.
class HeaderFiles : public ::testing::Test {
 protected:
  // Returns the full path, which the expected messages start with. The stream is a temporary,
  // closed at the end of its statement, so the text is on disk before the path is used. Writing
  // the same name again replaces the file.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Gives the total size and column names only, enough to show that the included definitions were
  // used, or "! " and the message when the layout is refused.
  std::string Read(const std::string& path, const LayoutOptions& o = {}) {
    Layout l;
    std::string error;
    if (!tolvex_cli::MakeLayout(path, o, &l, &error)) return "! " + error;
    std::string s = std::to_string(l.size) + ":";
    for (const auto& c : l.columns) s += " " + c.name;
    return s;
  }
  tolvex_test::TempDir dir_;
};

TEST_F(HeaderFiles, IncludesOfTheSameFolderAreFollowedAndMissingOnesNamed) {
  Write("sizes.h", "#ifndef SIZES_H\n#define SIZES_H\n#define LNOMBRE 20\n#endif\n");
  // sizes.h is included twice on purpose: its guard must make the second reading empty. The
  // <dos.h> here and <stdio.h> below are not in the folder, yet the layout must still be read,
  // unlike a missing header named in quotes.
  Write("defs.h",
        "#include \"sizes.h\"\n#include \"sizes.h\"\n#include <dos.h>\n"
        "typedef char NOMBRE[LNOMBRE];\n");
  const std::string main = Write("fichas.h",
                                 "#include \"defs.h\"\n#include <stdio.h>\n"
                                 "struct Ficha { NOMBRE nombre; long saldo; };\n");
  // LNOMBRE reaches the struct through two levels of include: 20 bytes of text and 4 of long make
  // 24.
  EXPECT_EQ(Read(main), "24: nombre saldo");

  const std::string missing =
      Write("missing.h", "/* x */\n#include \"nada.h\"\nstruct S { int a; };\n");
  EXPECT_EQ(Read(missing), "! " + missing + ": line 2: #include \"nada.h\": no such header file");
  // An included header's own fault names it.
  Write("money.h", "\nstruct Bad { Money m; };\n");
  const std::string bad = Write("bad.h", "#include \"money.h\"\n");
  EXPECT_EQ(Read(bad), "! " + bad + ": money.h line 2: unknown type 'Money'");
  // Only the same folder, and not without end.
  for (const std::string name : {"../fichas.h", "sub/x.h", "..\\\\x.h"}) {
    // None of these targets is written, and the refusal speaks of the name's form, not of a
    // missing file, so the name is judged before any lookup. The backslash path is caught by its
    // "..".
    const std::string up = Write("up.h", "#include \"" + name + "\"\nstruct S { int a; };\n");
    EXPECT_EQ(Read(up), "! " + up + ": line 1: #include \"" + name +
                            "\": only a header in the same folder is read (no '/' or '..')");
  }
  // With no guard this header includes itself each time it is read, so only the limit on nesting
  // ends it.
  const std::string self = Write("self.h", "#include \"self.h\"\nstruct S { int a; };\n");
  EXPECT_EQ(Read(self), "! " + self +
                            ": self.h line 1: #include \"self.h\" nests more than 8 headers deep "
                            "(does a header include itself?)");
}

// An included file has to pass checks on its type and size, and a refusal points to the #include
// line that asked for it.
TEST_F(HeaderFiles, AnIncludedHeaderIsABoundedRegularFileToo) {
  const std::string fifo = dir_.File("pipe.h");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
  // that opened it without checking its type could hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string via = Write("via.h", "#include \"pipe.h\"\nstruct S { int a; };\n");
  EXPECT_EQ(Read(via), "! " + via + ": line 1: #include \"pipe.h\" is a FIFO, not a header file");
  // The 21 bytes of a valid struct line and 1048576 spaces make 1048597, just past the limit. As
  // the declaration itself is good, size is the only ground for refusal.
  Write("big.h", "struct S { int a; };\n" + std::string(1 << 20, ' '));
  const std::string big = Write("with_big.h", "#include \"big.h\"\n");
  EXPECT_EQ(Read(big), "! " + big +
                           ": line 1: #include \"big.h\" is more than 1048576 bytes, too large "
                           "for a header file of a record layout");
}

// Arrays of arrays become one run of elements (PAR is 2 x 3 shorts, "int2x6"), while arrays of
// structs are unrolled into u_0_a, u_1_a. In a chain of pointers the last star sets the width:
// "char far * near *pp" takes 2 bytes. An unmarked pointer follows the memory model, 2 bytes in
// small and 4 in large. In the sizeof case struct T counts 4 + 3 = 7 bytes without padding, so t
// is 8 wide.
TEST(LayoutHeader, ConstructsOfOldHeadersAreRead) {
  Check({
      {"typedef char STR30[31]; struct S { STR30 n; STR30 m[2]; };",
       {},
       "93: n@0 text31 m@31 text31x2"},
      {"typedef short TRIO[3]; typedef TRIO PAR[2]; struct S { PAR p; };", {}, "12: p@0 int2x6"},
      {"struct S { struct { int d; unsigned char m; } fecha; long x; };",
       {},
       "7: fecha_d@0 int2 fecha_m@2 uint1 x@3 int4"},
      {"struct S { struct T { char a[2]; } t; struct T u[2]; };",
       {},
       "6: t_a@0 text2 u_0_a@2 text2 u_1_a@4 text2"},
      {"struct S { struct { int a; }; int b; };", {}, "4: a@0 int2 b@2 int2"},
      // Pointers: the DOS bytes of the address, near 2, far and huge 4.
      {"struct S { struct R far *sig; char far *p; void huge *h; char near *n; };",
       {},
       "14: sig@0 bytes4 p@4 bytes4 h@8 bytes4 n@12 bytes2"},
      {"struct S { char *p; int (*cmp)(const void *, const void *); };",
       {},
       "4: p@0 bytes2 cmp@2 bytes2"},
      {"struct S { char *p; void (cdecl far *handler)(void); char near *n; };",
       With({}, MemoryModel::kLarge), "10: p@0 bytes4 handler@4 bytes4 n@8 bytes2"},
      {"typedef char far *LPSTR; struct S { LPSTR a, b[2]; char far * near *pp; };",
       {},
       "14: a@0 bytes4 b@4 bytes4x2 pp@12 bytes2"},
      {"struct S { union U *u; struct S *next; char _far *f; char __huge *g; };",
       {},
       "12: u@0 bytes2 next@2 bytes2 f@4 bytes4 g@8 bytes4"},
      // sizeof of a type, a typedef, a struct, a pointer, a member.
      {"typedef char STR30[31]; struct T { long a; char b[3]; };\n"
       "struct S { char o[sizeof(long)]; char s[sizeof(STR30)]; char t[sizeof(struct T) + 1];\n"
       "char p[sizeof(char far *)]; char m[sizeof(((struct T *)0)->b)]; char c[sizeof o * 2];\n"
       "char d[sizeof(double[2])]; };",
       Record("S"),
       "74: o@0 text4 s@4 text31 t@35 text8 p@43 text4 m@47 text3 c@50 text8 d@58 text16"},
      {"struct S { int a[sizeof(int)]; };",
       [] {
         // sizeof(int) must follow the option as the member's own width does: 4 elements of 4
         // bytes, 16 in all. With the default 16-bit int it would be 2 elements of 2 bytes.
         LayoutOptions o;
         o.int_bits = 32;
         return o;
       }(),
       "16: a@0 int4x4"},
      // Function definitions, K&R and ANSI, are skipped as prototypes are.
      {"int suma(a, b)\nint a;\nchar *b;\n{\n  return a + b[0];\n}\nstruct S { int x; };\n"
       "static int f(struct S far *s) { if (s) { return 1; } return 0; }\n",
       {},
       "2: x@0 int2"},
      {"int pascal far LeeFicha(char far *nombre, struct S *s);\nextern int cdecl n;\n"
       "struct S { int x; };",
       {},
       "2: x@0 int2"},
      // A typedef of a struct before its definition, as headers declare them.
      {"typedef struct Fecha FECHA; typedef struct Ficha FICHA;\n"
       "struct Fecha { char d, m; }; struct Ficha { FECHA alta; FICHA far *sig; };",
       Record("FICHA"), "6: alta_d@0 int1 alta_m@1 int1 sig@2 bytes4"},
      {"enum E { A = 4, B }; struct S { enum { X, Y } e; enum E f; };", {}, "4: e@0 int2 f@2 int2"},
  });
}

// Several of these are refused only as members held by value: a pointer to void, to a union or to
// an undefined struct is accepted in the test above, because its size doesn't depend on what it
// points to.
TEST(LayoutHeader, WhatStillHasNoLayoutIsRefusedWithItsLine) {
  Check({
      {"struct S {\n  void v;\n};", {}, "! line 2: 'v' is void; only a pointer to void has a size"},
      {"struct S { union U u; };", {}, "! line 1: a union has no one layout to read its bytes by"},
      {"struct S { struct R r; };", {}, "! line 1: struct 'R' is not defined"},
      {"struct S { char t[]; };", {}, "! line 1: array 't' has no size"},
      {"struct S { char t[sizeof(x)]; };",
       {},
       "! line 1: sizeof(x): no type or member before it has that name"},
      {"struct S { char t[sizeof(void)]; };", {}, "! line 1: sizeof(void) has no size"},
      {"struct S { int (x); };", {}, "! line 1: expected a member name, found '('"},
      {"struct S { char t[1/0]; };", {}, "! line 1: an array size: division by zero"},
  });
}

TEST(LayoutHeader, APointerMemberIsReadAsItsBytesWithANote) {
  Layout l;
  std::string error;
  ASSERT_TRUE(tolvex_cli::ParseDeclaration(
      "struct S {\n  long id;\n  struct R far *sig;\n  char *p;\n};", {}, &l, &error))
      << error;
  // Notes come with a successful parse and are compared whole, in member order, so an extra or
  // missing one fails too.
  EXPECT_EQ(l.notes,
            (std::vector<std::string>{
                "line 3: 'sig' is a far pointer, an address in the old program's memory: read "
                "as its 4 raw bytes",
                "line 4: 'p' is a near (the small model's) pointer, an address in the old "
                "program's memory: read as its 2 raw bytes"}));
  // A packing the header asks for is not applied, and said so.
  ASSERT_TRUE(tolvex_cli::ParseDeclaration(
      "#pragma pack(2)\n#if 0\n#pragma pack(4)\n#endif\nstruct T { char c; short s; };", {}, &l,
      &error))
      << error;
  // The short follows the char directly, 1 + 2 bytes; packing to 2 would have put it at offset 2
  // and made the size 4.
  EXPECT_EQ(l.size, 3);
  EXPECT_EQ(l.notes, (std::vector<std::string>{"line 1: #pragma pack(2) is not applied; --align "
                                               "1|2|4 lays the members out as it did"}));
  ASSERT_TRUE(tolvex_cli::ParseDeclaration(
      "struct S {\n  long id;\n  struct R far *sig;\n  char *p;\n};", {}, &l, &error))
      << error;
  // Written out, the layout reads back the same, without the pointers.
  Layout back;
  ASSERT_TRUE(tolvex_cli::ParseDeclaration(l.Declaration(), {}, &back, &error)) << error;
  EXPECT_EQ(back.Declaration(), l.Declaration());
  // A pointer member would bring its note back, so no notes means the pointers were written as
  // plain bytes.
  EXPECT_TRUE(back.notes.empty());
}

TEST(LayoutHeader, MembersDifferingOnlyInCaseAreTwoColumns) {
  Layout l;
  std::string error;
  ASSERT_TRUE(tolvex_cli::ParseDeclaration("struct S { char NIF[10]; long nif; };", {}, &l, &error))
      << error;
  // An ASSERT, because the lines below index both columns.
  ASSERT_EQ(l.columns.size(), 2u);
  EXPECT_EQ(l.columns[0].name, "NIF");
  EXPECT_EQ(l.columns[1].name, "nif");
  // SQLite compares column names without regard to case, so NIF and nif would clash in one table.
  // The first keeps its spelling and the second gets a suffix.
  const auto sqlite = tolvex_cli::MakeSqlNames("t", l, tolvex_cli::Dialect::kSqlite, false, {});
  EXPECT_EQ(sqlite.columns, (std::vector<std::string>{"NIF", "nif_2"}));
  // For PostgreSQL the names are put in lower case as well, which makes the two equal before the
  // suffix parts them.
  const auto pg = tolvex_cli::MakeSqlNames("t", l, tolvex_cli::Dialect::kPostgresql, false, {});
  EXPECT_EQ(pg.columns, (std::vector<std::string>{"nif", "nif_2"}));
}

// Cuts the header after every byte, from the empty text to the whole, so that parsing stops inside
// directives, macro calls, a function body and nested braces. Each cut must give a layout of more
// than 0 bytes or a message.
TEST(LayoutHeader, EveryCutOfAnOldHeaderIsALayoutOrAReason) {
  const std::string header =
      "#ifndef F_H\n#define F_H\n#define L(n) ((n)+1)\ntypedef char S30[L(29)];\n"
      "#if defined(BIG) || VER > 2\n#define N 4\n#else\n#define N 2\n#endif\n"
      "int f(a) int a; { return a; }\n"
      "struct R { S30 n; struct { int d, m; } f; char far *p; char o[sizeof(long) * N]; };\n"
      "#endif\n";
  for (size_t cut = 0; cut <= header.size(); ++cut) {
    // Made anew for each cut, so a size or message left from the cut before cannot satisfy the
    // checks.
    Layout l;
    std::string error;
    if (tolvex_cli::ParseDeclaration(header.substr(0, cut), {}, &l, &error)) {
      EXPECT_GT(l.size, 0);
    } else {
      EXPECT_FALSE(error.empty()) << cut;
    }
  }
  // The uncut header must read in full: L(29) is 30, BIG and VER are undefined so N is 2, and o
  // takes 4 * 2 = 8 bytes; 30 + 2 + 2 + 4 + 8 = 46.
  EXPECT_EQ(Shape(header), "46: n@0 text30 f_d@30 int2 f_m@32 int2 p@34 bytes4 o@38 text8");
}

}  // namespace
