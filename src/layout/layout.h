// Record layouts: what the bytes of one record mean, for every command that
// turns records into text or text into records.
//
// A layout comes from a C declaration of the record (inline, or the old
// program's own header file), laid out as the DOS compilers did by default:
// 16-bit int, byte-packed, little-endian; --int 32 and --align 2|4 cover other
// compilers. `dummy` is the console program's record, pinned to DummyStruct.
// A declaration that cannot be laid out exactly is refused with its line and
// the reason, never guessed at. Decoding never fails; encoding checks every
// value against its field (width, range, code page 850) before a byte is set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex_cli {

enum class Kind {
  kText,   // char x[N]: CP850 up to the first NUL
  kBytes,  // unsigned char x[N]: raw bytes
  kInt,    // signed integer of 1, 2 or 4 bytes
  kUInt,   // unsigned integer of 1, 2 or 4 bytes
  kFloat,  // IEEE float (4) or double (8)
};

// One declared member, flattened out of nested structs. Numbers, texts and
// byte runs may be arrays: `count` elements of `size` bytes each.
struct Member {
  std::string name;
  Kind kind = Kind::kInt;
  int32_t offset = 0;
  int32_t size = 0;   // one element: a number's width, or a text's or run's width
  int32_t count = 1;  // elements
  bool array = false;
  bool padding = false;  // alignment gap: no column, zero when written
};

// One column of a table (CSV, SQL): one element of a member that is not
// padding.
struct Column {
  std::string name;  // the member's name, with _0, _1 ... for array elements
  Kind kind = Kind::kInt;
  int32_t offset = 0;
  int32_t size = 0;
  int member = 0;
};

// The memory model the old program was built for: the size of a pointer
// written without near, far or huge (2 bytes small, 4 large).
enum class MemoryModel { kSmall, kLarge };

struct LayoutOptions {
  int int_bits = 16;        // width of int and unsigned: 16 or 32
  int align = 1;            // largest alignment a member gets: 1, 2 or 4
  std::string struct_name;  // which struct of several; empty: the only/last one
  MemoryModel model = MemoryModel::kSmall;
  // Macros for the header's #if lines, as a compiler's -D: "NAME" or "NAME=VALUE".
  std::vector<std::string> defines;
};

struct Layout {
  std::string name;  // the struct's name
  int32_t size = 0;
  std::vector<Member> members;
  std::vector<Column> columns;
  // What the reader of the declaration made of something the user should
  // know about ("line 4: 'sig' is a far pointer ...: read as its 4 raw bytes").
  std::vector<std::string> notes;
  // The layout as one declaration in explicit widths (short, long, ...), with
  // padding as members of its own, so it reads back the same under any
  // --int and --align.
  std::string Declaration() const;
};

// The console program's 71-byte record.
const Layout& DummyLayout();

// A layout from `argument`: "dummy", a C declaration, or the path of a header file
// holding one (read with its #include "x.h" headers from the same folder).
// False with a one-line reason ("line 3: ...").
bool MakeLayout(const std::string& argument, const LayoutOptions& options, Layout* out,
                std::string* error);
bool ParseDeclaration(std::string_view source, const LayoutOptions& options, Layout* out,
                      std::string* error);

// A layout of one raw-bytes column for records of `size` bytes, for files of
// no known layout.
Layout RawLayout(int32_t size);

// Which of `names` a CSV header or a JSON key names: the one written
// exactly so, else the only one equal to it without case. kNoName when none
// is; kSeveralNames when several are equal without case and none exactly
// ("nif" of NIF and Nif).
inline constexpr int kNoName = -1;
inline constexpr int kSeveralNames = -2;
int MatchName(const std::vector<std::string>& names, std::string_view key);

// The names of `names` equal to `key` without case, for the error of a
// key that names several: "NIF or Nif".
std::string NamesLike(const std::vector<std::string>& names, std::string_view key);

// The member as C declares it: "char nombre[15]", "short x[3]", "double d"
// (padding as _padOFFSET).
std::string MemberDeclaration(const Member& m);

// The member's or column's C type: "short", "unsigned long", "double", ...
std::string CTypeName(Kind kind, int32_t size);

enum class Dialect { kSqlite, kPostgresql };

// The column's SQL type, as a schema declares it: "varchar(15)", "smallint",
// "blob" or "bytea", ...
std::string SqlType(const Column& c, Dialect d);

// An SQL identifier in double quotes.
std::string QuoteIdent(const std::string& name);

}  // namespace tolvex_cli
