// Record layouts: the layouts the tool knows by name, a declaration read
// through the preprocessor and the parser, and the C and SQL names of a
// layout's types.
#include "layout.h"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>

#include "declaration_parser.h"
#include "layout_file.h"
#include "preprocess.h"
#include "record.h"

namespace tolvex_cli {
namespace {

bool CheckOptions(const LayoutOptions& options, std::string* error) {
  if (options.int_bits != 16 && options.int_bits != 32) {
    *error = "--int takes 16 or 32";
    return false;
  }
  if (options.align != 1 && options.align != 2 && options.align != 4) {
    *error = "--align takes 1, 2 or 4";
    return false;
  }
  return true;
}

// A declaration read through the preprocessor; `folder` is where its
// #include "x.h" headers are, empty for one given inline.
bool ReadDeclaration(std::string_view source, const std::string& folder,
                     const LayoutOptions& options, Layout* out, std::string* error) {
  // The options are checked first, so a bad --int or --align is reported as itself and the source
  // is not read at all.
  if (!CheckOptions(options, error)) return false;
  // An empty folder is paired with an empty reader. Preprocess then refuses #include "x.h" with a
  // reason, rather than looking in the current folder.
  PreprocessInput input{source, folder, options.defines,
                        folder.empty() ? HeaderReader{} : ReadLayoutFile};
  Preprocessed tokens;
  return Preprocess(input, &tokens, error) && ParseTokens(tokens, options, out, error);
}

// The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
bool SameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// An exact match returns at once, even after several inexact ones. With names NIF and Nif, the key
// "Nif" gives 1, while "nif" finds 0 first and then turns to kSeveralNames. Once there, found
// cannot go back to an index, because only kNoName is replaced by one.
int MatchName(const std::vector<std::string>& names, std::string_view key) {
  int found = kNoName;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
    if (SameWithoutCase(names[i], key))
      found = found == kNoName ? static_cast<int>(i) : kSeveralNames;
  }
  return found;
}

std::string NamesLike(const std::vector<std::string>& names, std::string_view key) {
  std::vector<std::string> like;
  for (const std::string& n : names) {
    if (SameWithoutCase(n, key)) like.push_back(n);
  }
  std::string out;
  for (size_t i = 0; i < like.size(); ++i) {
    // The first name gets no separator, the last gets " or " and those between get ", ": three
    // names read "a, b or c".
    out += (i == 0 ? "" : i + 1 == like.size() ? " or " : ", ") + like[i];
  }
  return out;
}

std::string CTypeName(Kind kind, int32_t size) {
  switch (kind) {
    case Kind::kText:
      return "char";
    case Kind::kBytes:
      return "unsigned char";
    case Kind::kFloat:
      return size == 4 ? "float" : "double";
    case Kind::kInt:
      // Four bytes is spelled long, not int, because the width of int follows --int and a
      // declaration written from this name must read back the same.
      return size == 1 ? "signed char" : size == 2 ? "short" : "long";
    case Kind::kUInt:
      return size == 1 ? "unsigned char" : size == 2 ? "unsigned short" : "unsigned long";
  }
  return "";
}

// PostgreSQL has no unsigned integers, so an unsigned column takes the next wider type: two bytes
// reach 65535, past the 32767 of smallint, and four bytes reach 4294967295, past the 2147483647 of
// integer. One byte fits smallint, signed or not.
std::string SqlType(const Column& c, Dialect d) {
  switch (c.kind) {
    case Kind::kText:
      return "varchar(" + std::to_string(c.size) + ")";
    case Kind::kBytes:
      return d == Dialect::kSqlite ? "blob" : "bytea";
    case Kind::kFloat:
      return c.size == 4 ? "real" : "double precision";
    case Kind::kInt:
      return c.size <= 2 ? "smallint" : "integer";
    case Kind::kUInt:
      return c.size == 1 ? "smallint" : c.size == 2 ? "integer" : "bigint";
  }
  return "";
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, as SQL asks, so it does not end the identifier: a"b
    // becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Layout::Declaration() const {
  std::string out = "struct " + name + " {";
  for (const Member& m : members) out += " " + MemberDeclaration(m) + ";";
  return out + " };";
}

std::string MemberDeclaration(const Member& m) {
  std::string out =
      CTypeName(m.kind, m.size) + " " + (m.padding ? "_pad" + std::to_string(m.offset) : m.name);
  // The element count comes before the width, as C orders its dimensions: three texts of 15 bytes
  // give "char x[3][15]". A single text has only the width.
  if (m.array) out += "[" + std::to_string(m.count) + "]";
  if (m.kind == Kind::kText || m.kind == Kind::kBytes) out += "[" + std::to_string(m.size) + "]";
  return out;
}

bool ParseDeclaration(std::string_view source, const LayoutOptions& options, Layout* out,
                      std::string* error) {
  return ReadDeclaration(source, "", options, out, error);
}

const Layout& DummyLayout() {
  // Built from DummyStruct itself, so the two cannot drift apart.
  static const Layout layout = [] {
    Layout l;
    l.name = "DummyStruct";
    l.size = sizeof(DummyStruct);
    l.members = {
        {"nombre", Kind::kText, offsetof(DummyStruct, nombre), sizeof DummyStruct::nombre, 1,
         false},
        {"apellidos", Kind::kText, offsetof(DummyStruct, apellidos), sizeof DummyStruct::apellidos,
         1, false},
        {"DNI", Kind::kInt, offsetof(DummyStruct, DNI), sizeof DummyStruct::DNI, 1, false},
        {"Grupo", Kind::kInt, offsetof(DummyStruct, Grupo), sizeof DummyStruct::Grupo, 1, false},
    };
    // No member here is an array or padding, so each gives exactly one column, and the column's
    // member index is the position in members.
    for (size_t m = 0; m < l.members.size(); ++m) {
      const Member& x = l.members[m];
      l.columns.push_back({x.name, x.kind, x.offset, x.size, static_cast<int>(m)});
    }
    return l;
  }();
  return layout;
}

Layout RawLayout(int32_t size) {
  Layout l;
  l.name = "Record";
  l.size = size;
  l.members = {{"record", Kind::kBytes, 0, size, 1, false}};
  l.columns = {{"record", Kind::kBytes, 0, size, 0}};
  return l;
}

bool MakeLayout(const std::string& argument, const LayoutOptions& options, Layout* out,
                std::string* error) {
  // The name is compared whole and first, so a header file called "dummy" needs a path such as
  // ./dummy.
  if (argument == "dummy") {
    *out = DummyLayout();
    return true;
  }
  // A declaration has braces; anything else names a header file.
  if (argument.find('{') != std::string::npos)
    return ParseDeclaration(argument, options, out, error);
  std::string text;
  if (!ReadLayoutFile(argument, &text, error)) {
    // errno is read before the message is built, since making strings may change it.
    // ReadLayoutFile leaves ENOENT there when the open failed for want of a file, and 0 when it
    // failed after opening.
    const bool missing = errno == ENOENT;
    *error = "--layout " + *error;
    if (missing) *error += " (a layout is 'dummy', a C declaration or a header file)";
    return false;
  }
  std::string folder = std::filesystem::path(argument).parent_path().string();
  // A bare name like "rec.h" has an empty parent path, which ReadDeclaration would take for an
  // inline declaration and so refuse its includes.
  if (folder.empty()) folder = ".";
  if (!ReadDeclaration(text, folder, options, out, error)) {
    *error = argument + ": " + *error;
    return false;
  }
  // Notes carry only a line, or an included header's name and line, so the main file's path is put
  // in front, as for errors.
  for (std::string& note : out->notes) note = argument + ": " + note;
  return true;
}

}  // namespace tolvex_cli
