// The C declaration parser behind record layouts, and the layouts the tool
// knows by name.
//
// It reads what old programs' headers hold around a record: comments, any
// preprocessor line (only `#define NAME value` is used, for array sizes),
// prototypes and other declarations (skipped), `struct` and `typedef struct`
// definitions, scalar typedefs, nested structs and arrays. Every member type
// is laid out explicitly; what has no sure layout (pointers, bit-fields,
// unions, long double, long long) is refused with its line.
#include "layout.h"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <set>

#include "layout_file.h"
#include "record.h"

namespace tolvex_cli {
namespace {

struct Token {
  enum Type { kIdent, kNumber, kPunct, kString, kEnd } type = kEnd;
  std::string text;
  int line = 0;
};

// A struct as laid out: its leaves (relative offsets) and alignment.
struct StructDef {
  std::string name;
  int32_t size = 0;
  int32_t align = 1;
  std::vector<Member> members;
};

// What a type name stands for: a scalar, or a struct defined before.
struct TypeRef {
  Kind kind = Kind::kInt;
  int32_t size = 0;
  bool is_char = false;   // char, signed char: text when an array
  bool is_uchar = false;  // unsigned char: bytes when an array
  const StructDef* def = nullptr;
};

class Parser {
 public:
  Parser(std::string_view src, const LayoutOptions& o) : options_(o) { Tokenize(src); }

  bool Parse(Layout* out, std::string* error);

 private:
  void Tokenize(std::string_view src);
  const Token& Peek(size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& Take() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  bool Is(const char* text, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.type != Token::kEnd && t.type != Token::kString && t.text == text;
  }
  bool Fail(const Token& at, const std::string& why) {
    error_ = "line " + std::to_string(at.line) + ": " + why;
    return false;
  }
  bool Expect(const char* text) {
    if (Is(text)) {
      Take();
      return true;
    }
    const Token& t = Peek();
    return Fail(t, std::string("expected '") + text + "' but found " +
                       (t.type == Token::kEnd ? std::string("the end") : "'" + t.text + "'"));
  }
  void SkipDeclaration();
  bool ParseStructBody(const std::string& name, StructDef* def);
  bool ParseTypeRef(TypeRef* t);
  bool ParseMember(StructDef* def);
  bool Expression(int64_t* v, int depth = 0);
  bool Term(int64_t* v, int depth);
  bool Factor(int64_t* v, int depth);
  bool Define(const std::string& name, int64_t* v, const Token& at, int depth);

  LayoutOptions options_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::map<std::string, std::vector<Token>> defines_;
  std::map<std::string, TypeRef> typedefs_;
  std::vector<std::unique_ptr<StructDef>> structs_;  // in order of definition
  std::map<std::string, const StructDef*> by_name_;
  std::set<const StructDef*> used_;  // structs nested in another
  std::string error_;
};

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void Parser::Tokenize(std::string_view src) {
  int line = 1;
  bool line_start = true;
  std::string define_name;  // set while the tokens of a #define are read
  size_t i = 0;
  auto emit = [&](Token::Type type, std::string text) {
    Token t{type, std::move(text), line};
    if (!define_name.empty()) {
      defines_[define_name].push_back(t);
    } else {
      tokens_.push_back(std::move(t));
    }
  };
  while (i < src.size()) {
    const char c = src[i];
    if (c == '\\' && i + 1 < src.size() && src[i + 1] == '\n') {  // line continuation
      i += 2;
      ++line;
      continue;
    }
    if (c == '\n') {
      ++line;
      line_start = true;
      define_name.clear();
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (src.substr(i, 2) == "//") {
      while (i < src.size() && src[i] != '\n') ++i;
      continue;
    }
    if (src.substr(i, 2) == "/*") {
      const size_t end = src.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? src.size() : end + 2;
      line += static_cast<int>(std::count(src.begin() + static_cast<ptrdiff_t>(i),
                                          src.begin() + static_cast<ptrdiff_t>(stop), '\n'));
      i = stop;
      continue;
    }
    if (c == '#' && line_start) {
      // A directive: `#define NAME body` keeps its body; others are dropped.
      size_t j = i + 1;
      while (j < src.size() && (src[j] == ' ' || src[j] == '\t')) ++j;
      size_t k = j;
      while (k < src.size() && IdentChar(src[k])) ++k;
      const std::string_view word = src.substr(j, k - j);
      if (word == "define") {
        while (k < src.size() && (src[k] == ' ' || src[k] == '\t')) ++k;
        size_t n = k;
        while (n < src.size() && IdentChar(src[n])) ++n;
        if (n > k && (n >= src.size() || src[n] != '(')) {
          define_name = std::string(src.substr(k, n - k));
          defines_[define_name].clear();
          i = n;
          line_start = false;
          continue;
        }
      }
      // Skip the directive to its end, continuations included.
      while (i < src.size() && src[i] != '\n') {
        if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] == '\n') {
          ++line;
          ++i;
        }
        ++i;
      }
      continue;
    }
    line_start = false;
    if (IdentStart(c)) {
      size_t j = i;
      while (j < src.size() && IdentChar(src[j])) ++j;
      emit(Token::kIdent, std::string(src.substr(i, j - i)));
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < src.size() && IdentChar(src[j])) ++j;
      emit(Token::kNumber, std::string(src.substr(i, j - i)));
      i = j;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      emit(Token::kString, std::string(src.substr(i, std::min(j + 1, src.size()) - i)));
      i = std::min(j + 1, src.size());
    } else {
      emit(Token::kPunct, std::string(1, c));
      ++i;
    }
  }
  tokens_.push_back(Token{Token::kEnd, "", line});
}

bool ParseNumber(const std::string& text, int64_t* v) {
  std::string digits = text;
  while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U' || digits.back() == 'l' ||
                             digits.back() == 'L')) {
    digits.pop_back();
  }
  if (digits.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    start = 1;
  }
  int64_t value = 0;
  for (size_t i = start; i < digits.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(digits[i]));
    const int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    if (d >= base) return false;
    value = value * base + d;
    if (value > (int64_t{1} << 40)) return false;
  }
  *v = value;
  return true;
}

// Array sizes: numbers, #define names, + - * / and parentheses.
bool Parser::Expression(int64_t* v, int depth) {
  if (!Term(v, depth)) return false;
  while (Is("+") || Is("-")) {
    const bool plus = Take().text == "+";
    int64_t r = 0;
    if (!Term(&r, depth)) return false;
    *v = plus ? *v + r : *v - r;
  }
  return true;
}

bool Parser::Term(int64_t* v, int depth) {
  if (!Factor(v, depth)) return false;
  while (Is("*") || Is("/")) {
    const Token& op = Take();
    int64_t r = 0;
    if (!Factor(&r, depth)) return false;
    if (op.text == "/" && r == 0) return Fail(op, "division by zero in an array size");
    *v = op.text == "*" ? *v * r : *v / r;
    if (*v > (int64_t{1} << 40) || *v < -(int64_t{1} << 40)) {
      return Fail(op, "an array size far beyond any record");
    }
  }
  return true;
}

bool Parser::Factor(int64_t* v, int depth) {
  const Token t = Take();
  if (t.type == Token::kNumber) {
    if (!ParseNumber(t.text, v)) return Fail(t, "'" + t.text + "' is not a whole number");
    return true;
  }
  if (t.text == "(" && t.type == Token::kPunct) {
    if (!Expression(v, depth)) return false;
    return Expect(")");
  }
  if (t.text == "-" && t.type == Token::kPunct) {
    if (!Factor(v, depth)) return false;
    *v = -*v;
    return true;
  }
  if (t.type == Token::kIdent) return Define(t.text, v, t, depth);
  return Fail(t, "expected a number in an array size, found '" + t.text + "'");
}

// The value of a #define, evaluated where it is used.
bool Parser::Define(const std::string& name, int64_t* v, const Token& at, int depth) {
  auto it = defines_.find(name);
  if (it == defines_.end()) return Fail(at, "'" + name + "' is not a #define of a number");
  if (depth > 32) return Fail(at, "#define '" + name + "' refers to itself");
  // Evaluate the body as a token stream of its own.
  std::vector<Token> saved = std::move(tokens_);
  const size_t saved_pos = pos_;
  tokens_ = it->second;
  tokens_.push_back(Token{Token::kEnd, "", at.line});
  for (Token& t : tokens_) t.line = at.line;
  pos_ = 0;
  bool ok = Expression(v, depth + 1);
  if (ok && Peek().type != Token::kEnd) {
    ok = Fail(at, "#define '" + name + "' is not a number");
  }
  tokens_ = std::move(saved);
  pos_ = saved_pos;
  return ok;
}

// Skips a declaration the layout does not need, up to its ';' at brace depth 0.
void Parser::SkipDeclaration() {
  int depth = 0;
  while (Peek().type != Token::kEnd) {
    const Token t = Take();
    if (t.type != Token::kPunct) continue;
    if (t.text == "{" || t.text == "(" || t.text == "[") {
      ++depth;
    } else if (t.text == "}" || t.text == ")" || t.text == "]") {
      if (--depth < 0) return;
    } else if (t.text == ";" && depth == 0) {
      return;
    }
  }
}

bool Parser::ParseTypeRef(TypeRef* t) {
  int is_signed = 0, is_unsigned = 0, chars = 0, shorts = 0, ints = 0, longs = 0, floats = 0,
      doubles = 0;
  const Token& first = Peek();
  bool any = false;
  for (;;) {
    const Token& w = Peek();
    if (w.type != Token::kIdent) break;
    if (w.text == "const" || w.text == "volatile" || w.text == "register" || w.text == "static") {
      Take();
      continue;
    }
    if (w.text == "struct" || w.text == "union" || w.text == "enum") {
      if (any) break;
      Take();
      const Token& tag = Take();
      if (w.text == "union") return Fail(w, "a union has no one layout to read its bytes by");
      if (w.text == "enum") {
        if (Is("{")) return Fail(w, "an enum defined inside a member is not supported");
        t->kind = Kind::kInt;
        t->size = options_.int_bits / 8;  // enums were int-sized
        return true;
      }
      if (Is("{")) return Fail(w, "define struct '" + tag.text + "' before the struct using it");
      auto it = by_name_.find(tag.text);
      if (it == by_name_.end()) return Fail(tag, "struct '" + tag.text + "' is not defined");
      t->def = it->second;
      used_.insert(it->second);
      return true;
    }
    if (w.text == "signed") {
      ++is_signed;
    } else if (w.text == "unsigned") {
      ++is_unsigned;
    } else if (w.text == "char") {
      ++chars;
    } else if (w.text == "short") {
      ++shorts;
    } else if (w.text == "int") {
      ++ints;
    } else if (w.text == "long") {
      ++longs;
    } else if (w.text == "float") {
      ++floats;
    } else if (w.text == "double") {
      ++doubles;
    } else if (!any) {
      auto it = typedefs_.find(w.text);
      if (it == typedefs_.end()) return Fail(w, "unknown type '" + w.text + "'");
      Take();
      *t = it->second;
      if (t->def != nullptr) used_.insert(t->def);
      while (Is("const") || Is("volatile")) Take();
      return true;
    } else {
      break;
    }
    Take();
    any = true;
  }
  if (!any) {
    return Fail(first,
                "expected a type, found '" + (first.text.empty() ? "the end" : first.text) + "'");
  }
  if (longs > 0 && doubles > 0) {
    return Fail(first,
                "long double has no layout here (10 bytes on some DOS compilers, 8 on "
                "others); declare the bytes as unsigned char x[N]");
  }
  if (longs > 1) {
    return Fail(first,
                "long long did not exist on the DOS compilers; declare it as two longs or "
                "as unsigned char x[8]");
  }
  if (is_signed + is_unsigned > 1 || chars + shorts + longs + floats + doubles > 1 || ints > 1 ||
      ((floats || doubles) && (is_signed || is_unsigned || ints))) {
    return Fail(first, "this combination of type words is not a C type");
  }
  if (floats || doubles) {
    t->kind = Kind::kFloat;
    t->size = floats ? 4 : 8;
    return true;
  }
  t->kind = is_unsigned ? Kind::kUInt : Kind::kInt;
  if (chars) {
    t->size = 1;
    t->is_char = !is_unsigned;
    t->is_uchar = is_unsigned;
  } else if (shorts) {
    t->size = 2;
  } else if (longs) {
    t->size = 4;
  } else {
    t->size = options_.int_bits / 8;
  }
  return true;
}

std::string ElementName(const std::string& base, const std::vector<int64_t>& dims, int64_t i) {
  std::string suffix;
  for (size_t d = dims.size(); d-- > 0;) {
    suffix = "_" + std::to_string(i % dims[d]) + suffix;
    i /= dims[d];
  }
  return base + suffix;
}

int32_t AlignUp(int32_t v, int32_t a) { return (v + a - 1) / a * a; }

bool Parser::ParseMember(StructDef* def) {
  TypeRef type;
  if (!ParseTypeRef(&type)) return false;
  for (;;) {
    const Token& at = Peek();
    if (Is("*")) {
      return Fail(at,
                  "a pointer holds an address in the old program's memory, not data; declare "
                  "its bytes as unsigned char x[N]");
    }
    if (at.type != Token::kIdent) {
      return Fail(
          at, "expected a member name, found '" + (at.text.empty() ? "the end" : at.text) + "'");
    }
    const std::string name = Take().text;
    std::vector<int64_t> dims;
    while (Is("[")) {
      const Token& open = Take();
      int64_t n = 0;
      if (!Expression(&n) || !Expect("]")) return false;
      if (n < 1) return Fail(open, "array '" + name + "' has size " + std::to_string(n));
      dims.push_back(n);
    }
    if (Is(":")) return Fail(Peek(), "bit-field '" + name + "' has no byte layout to read");
    if (Is("(")) return Fail(at, "'" + name + "' is a function, not a member");

    // Texts and byte runs take their last dimension as their width.
    int64_t count = 1;
    int32_t elem = 0;
    Kind kind = type.kind;
    int32_t natural = 1;
    std::vector<int64_t> outer = dims;
    if (type.def != nullptr) {
      elem = type.def->size;
      natural = type.def->align;
    } else if ((type.is_char || type.is_uchar) && !dims.empty()) {
      kind = type.is_char ? Kind::kText : Kind::kBytes;
      elem = static_cast<int32_t>(std::min<int64_t>(dims.back(), 1 << 20));
      if (dims.back() > 65535) return Fail(at, "'" + name + "' is wider than any record");
      outer.pop_back();
    } else {
      elem = type.size;
      natural = type.size;
    }
    for (int64_t d : outer) {
      count *= d;
      if (count * elem > 65535) return Fail(at, "'" + name + "' is larger than any record");
    }
    const int32_t align = std::min<int32_t>(natural, options_.align);
    def->align = std::max(def->align, align);
    const int32_t offset = AlignUp(def->size, align);
    if (offset > def->size) {
      def->members.push_back({"_pad" + std::to_string(def->size), Kind::kBytes, def->size,
                              offset - def->size, 1, false, true});
    }
    if (type.def != nullptr) {
      for (int64_t i = 0; i < count; ++i) {
        const std::string prefix = ElementName(name, outer, i) + "_";
        for (const Member& m : type.def->members) {
          Member copy = m;
          copy.name = prefix + m.name;
          copy.offset += offset + static_cast<int32_t>(i) * elem;
          def->members.push_back(copy);
        }
      }
    } else {
      def->members.push_back(
          {name, kind, offset, elem, static_cast<int32_t>(count), !outer.empty()});
    }
    def->size = offset + static_cast<int32_t>(count) * elem;
    if (def->size > 65535) return Fail(at, "the record grows past 65,535 bytes at '" + name + "'");
    if (Is(",")) {
      Take();
      continue;
    }
    if (!Expect(";")) return false;
    return true;
  }
}

bool Parser::ParseStructBody(const std::string& name, StructDef* def) {
  def->name = name;
  if (!Expect("{")) return false;
  while (!Is("}")) {
    if (Peek().type == Token::kEnd) return Fail(Peek(), "struct '" + name + "' is not closed");
    if (!ParseMember(def)) return false;
  }
  const Token& close = Take();
  if (def->members.empty()) return Fail(close, "struct '" + name + "' has no members");
  const int32_t padded = AlignUp(def->size, def->align);
  if (padded > def->size) {
    def->members.push_back({"_pad" + std::to_string(def->size), Kind::kBytes, def->size,
                            padded - def->size, 1, false, true});
    def->size = padded;
  }
  return true;
}

bool Parser::Parse(Layout* out, std::string* error) {
  auto done = [&](bool ok) {
    if (!ok) *error = error_;
    return ok;
  };
  while (Peek().type != Token::kEnd) {
    if (Is(";")) {
      Take();
      continue;
    }
    if (Is("extern") && Peek(1).type == Token::kString && Is("{", 2)) {
      pos_ += 3;
      continue;
    }
    if (Is("}")) {  // the end of an extern "C" block
      Take();
      continue;
    }
    const bool is_typedef = Is("typedef");
    const size_t at = is_typedef ? 1 : 0;
    if (Is("struct", at) &&
        (Is("{", at + 1) || (Peek(at + 1).type == Token::kIdent && Is("{", at + 2)))) {
      if (is_typedef) Take();
      Take();
      std::string tag;
      if (Peek().type == Token::kIdent) tag = Take().text;
      auto def = std::make_unique<StructDef>();
      if (!ParseStructBody(tag, def.get())) return done(false);
      StructDef* d = def.get();
      structs_.push_back(std::move(def));
      if (!tag.empty()) by_name_[tag] = d;
      if (is_typedef) {
        // typedef struct {...} Name, *PName;
        while (!Is(";") && Peek().type != Token::kEnd) {
          const Token& t = Take();
          if (t.type == Token::kIdent && (Is(";") || Is(","))) {
            by_name_[t.text] = d;
            TypeRef r;
            r.def = d;
            typedefs_[t.text] = r;
            if (d->name.empty()) d->name = t.text;
          }
        }
      }
      SkipDeclaration();  // declarators of variables, up to the ';'
      if (d->name.empty()) d->name = "Record";
      continue;
    }
    if (is_typedef) {
      // typedef of a scalar or of a struct defined before: typedef unsigned char BYTE;
      const size_t save = pos_;
      Take();
      TypeRef r;
      if (ParseTypeRef(&r) && Peek().type == Token::kIdent && Is(";", 1)) {
        typedefs_[Take().text] = r;
        Take();
        continue;
      }
      error_.clear();
      pos_ = save;
    }
    SkipDeclaration();
  }
  if (structs_.empty()) return done(Fail(Peek(), "no struct definition found"));
  std::string names;
  std::vector<const StructDef*> records;  // structs no other struct holds
  for (const auto& d : structs_) {
    names += (names.empty() ? "" : ", ") + d->name;
    if (used_.count(d.get()) == 0) records.push_back(d.get());
  }
  const StructDef* chosen = nullptr;
  if (!options_.struct_name.empty()) {
    auto it = by_name_.find(options_.struct_name);
    if (it == by_name_.end()) {
      *error = "no struct '" + options_.struct_name + "'; the declaration defines " + names;
      return false;
    }
    chosen = it->second;
  } else if (records.size() == 1) {
    chosen = records.front();
  } else {
    *error =
        "the declaration defines several structs (" + names + "); --struct NAME picks the record";
    return false;
  }
  out->name = chosen->name;
  out->size = chosen->size;
  out->members = chosen->members;
  out->columns.clear();
  // Column names must be unique for SQL and CSV headers.
  std::map<std::string, int> seen;
  for (size_t m = 0; m < out->members.size(); ++m) {
    Member& mem = out->members[m];
    // Gaps written out by Declaration() read back as gaps.
    if (mem.name.rfind("_pad", 0) == 0 && mem.kind == Kind::kBytes) mem.padding = true;
    if (mem.padding) continue;
    std::string lower = mem.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (seen[lower]++ > 0) {
      *error = "two members are named '" + mem.name + "' (names are compared without case)";
      return false;
    }
    for (int32_t i = 0; i < mem.count; ++i) {
      Column c;
      c.name = mem.array ? mem.name + "_" + std::to_string(i) : mem.name;
      c.kind = mem.kind;
      c.offset = mem.offset + i * mem.size;
      c.size = mem.size;
      c.member = static_cast<int>(m);
      out->columns.push_back(c);
    }
  }
  return true;
}

}  // namespace

std::string CTypeName(Kind kind, int32_t size) {
  switch (kind) {
    case Kind::kText:
      return "char";
    case Kind::kBytes:
      return "unsigned char";
    case Kind::kFloat:
      return size == 4 ? "float" : "double";
    case Kind::kInt:
      return size == 1 ? "signed char" : size == 2 ? "short" : "long";
    case Kind::kUInt:
      return size == 1 ? "unsigned char" : size == 2 ? "unsigned short" : "unsigned long";
  }
  return "";
}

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
  if (m.array) out += "[" + std::to_string(m.count) + "]";
  if (m.kind == Kind::kText || m.kind == Kind::kBytes) out += "[" + std::to_string(m.size) + "]";
  return out;
}

bool ParseDeclaration(std::string_view source, const LayoutOptions& options, Layout* out,
                      std::string* error) {
  if (options.int_bits != 16 && options.int_bits != 32) {
    *error = "--int takes 16 or 32";
    return false;
  }
  if (options.align != 1 && options.align != 2 && options.align != 4) {
    *error = "--align takes 1, 2 or 4";
    return false;
  }
  Parser p(source, options);
  return p.Parse(out, error);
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
  if (argument == "dummy") {
    *out = DummyLayout();
    return true;
  }
  // A declaration has braces; anything else names a header file.
  if (argument.find('{') != std::string::npos)
    return ParseDeclaration(argument, options, out, error);
  std::string text;
  if (!ReadLayoutFile(argument, &text, error)) {
    const bool missing = errno == ENOENT;
    *error = "--layout " + *error;
    if (missing) *error += " (a layout is 'dummy', a C declaration or a header file)";
    return false;
  }
  if (!ParseDeclaration(text, options, out, error)) {
    *error = argument + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace tolvex_cli
