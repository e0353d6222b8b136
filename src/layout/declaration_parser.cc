// The parser of record declarations (see declaration_parser.h).
#include "declaration_parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

#include "c_expression.h"

namespace tolvex_cli {
namespace {

// A struct as laid out: its leaves (relative offsets), its alignment, and
// the bytes of each member as declared, by name and by dotted path
// ("alta.dia"), for sizeof.
struct StructDef {
  std::string name;
  int32_t size = 0;
  // The strictest alignment among the members, after the cap from the options; it also rounds the
  // final size.
  int32_t align = 1;
  std::vector<Member> members;
  std::map<std::string, int64_t> sizes;
};

// What a type name stands for: a scalar, a struct, void, or (from a
// typedef) a pointer or an array of one of these.
struct TypeRef {
  Kind kind = Kind::kInt;
  int32_t size = 0;
  bool is_char = false;   // char, signed char: text when an array
  bool is_uchar = false;  // unsigned char: bytes when an array
  bool is_void = false;
  const StructDef* def = nullptr;
  bool anonymous = false;  // a struct defined in place without a tag
  // A struct not defined or a union: fine behind a pointer, refused as a value.
  std::string refused;
  Token refused_at;
  std::string tag;      // a struct not defined yet (typedef struct R R; before struct R {...})
  int32_t pointer = 0;  // a typedef of a pointer: the pointer's size
  std::string pointer_word;
  std::vector<int64_t> dims;  // a typedef of an array: its dimensions
  // Kept apart from `pointer` because it makes nothing a pointer by itself: it sizes the first '*'
  // that follows in the declarator.
  int32_t modifier = 0;       // near, far or huge written among the type's words
  std::string modifier_word;
};

// The part of a declaration after the type: pointers, a name, array sizes.
struct Declarator {
  // Where messages about this declarator point.
  Token at;
  std::string name;  // empty in sizeof's type name
  int32_t pointer = 0;
  std::string pointer_word;  // near, far, huge, or empty for the model's own
  bool function = false;     // a pointer to a function
  std::vector<int64_t> dims;
};

// near, far, huge, cdecl, pascal as the DOS compilers spelled them, with
// one or two underscores too.
std::string DosWord(const std::string& w) {
  static const std::set<std::string> kWords = {"near",     "far",      "huge",   "cdecl",
                                               "pascal",   "fastcall", "export", "loadds",
                                               "saveregs", "interrupt"};
  // Drops at most two underscores: "__far" and "_far" both become "far", and "___far" is no DOS
  // word.
  size_t u = 0;
  while (u < 2 && u < w.size() && w[u] == '_') ++u;
  const std::string bare = w.substr(u);
  if (kWords.count(bare) == 0) return "";
  // The calling words beyond the five only in their underscored spelling.
  if (u == 0 && bare != "near" && bare != "far" && bare != "huge" && bare != "cdecl" &&
      bare != "pascal") {
    return "";
  }
  return bare;
}

// Gives 0 for words that size no pointer, such as "cdecl"; callers test for a result above 0.
int32_t PointerBytes(const std::string& dos_word) {
  return dos_word == "near" ? 2 : dos_word == "far" || dos_word == "huge" ? 4 : 0;
}

bool TypeWord(const std::string& w) {
  static const std::set<std::string> kWords = {"signed", "unsigned", "char",   "short",   "int",
                                               "long",   "float",    "double", "void",    "struct",
                                               "union",  "enum",     "const",  "volatile"};
  return kWords.count(w) > 0;
}

// Turns a flat index into one suffix per dimension, last dimension fastest: for dims {2, 3} index
// 5 gives 5 % 3 = 2, then 1 % 2 = 1, so "m" becomes "m_1_2". Without dimensions the name stays
// bare.
std::string ElementName(const std::string& base, const std::vector<int64_t>& dims, int64_t i) {
  std::string suffix;
  for (size_t d = dims.size(); d-- > 0;) {
    suffix = "_" + std::to_string(i % dims[d]) + suffix;
    i /= dims[d];
  }
  return base + suffix;
}

// Rounds `v` up to a multiple of `a`, which must be at least 1: 5 with alignment 4 gives 8, and 8
// stays 8.
int32_t AlignUp(int32_t v, int32_t a) { return (v + a - 1) / a * a; }

// Reads declarations from the token list and lays structs out as it goes. Parse walks the top
// level; ParseStructBody and ParseMember read a body; ParseTypeRef reads the type and
// ParseDeclarator what follows it; AddMember then places the result. It is also the context for
// EvaluateExpression, so an array size may contain `sizeof`. Methods that return bool leave their
// reason in `error_` when they fail, and Parse hands it to the caller.
class Parser : public ExpressionContext {
 public:
  Parser(const Preprocessed& src, const LayoutOptions& o)
      : src_(src), tokens_(src.tokens), options_(o) {
    // Peek and Take rely on there being a last token; a default Token is of type kEnd.
    if (tokens_.empty()) tokens_.push_back(Token{});
    default_pointer_ = o.model == MemoryModel::kLarge ? 4 : 2;
  }

  bool Parse(Layout* out, std::string* error);

  // ExpressionContext: array sizes.
  bool Name(const Token& t, int64_t*, std::string*) override {
    // Names are refused in array sizes. The reason goes to `error_` with its position, not to the
    // evaluator's string, and ArraySize looks there first.
    return Fail(t, "'" + t.text + "' is not a #define of a number");
  }
  bool Sizeof(const std::vector<Token>&, size_t*, int64_t* v, std::string*) override;

 private:
  const Token& Peek(size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // Stays on the last token once there, so reading past the end keeps giving the end. The
  // reference stays valid because `tokens_` does not change after construction.
  const Token& Take() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  // Compares the text for names, numbers and punctuation alike, which is why both Is("struct") and
  // Is("0") work.
  bool Is(const char* text, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.type != Token::kEnd && t.type != Token::kString && t.text == text;
  }
  // Returns false so that callers can fail and return in one statement. A later call replaces the
  // earlier reason.
  bool Fail(const Token& at, const std::string& why) {
    error_ = Where(src_, at) + ": " + why;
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
  bool StartsType(size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.type == Token::kIdent &&
           (TypeWord(t.text) || typedefs_.count(t.text) > 0 || !DosWord(t.text).empty());
  }
  bool ArraySize(int64_t* v);
  void SkipDeclaration();
  void SkipBalanced();
  bool ParseStructBody(const std::string& name, StructDef* def);
  bool ParseTypeRef(TypeRef* t);
  bool ParseDeclarator(const TypeRef& type, bool abstract, Declarator* d);
  bool ParseMember(StructDef* def);
  bool AddMember(StructDef* def, const TypeRef& type, const Declarator& d);
  bool SizeOf(const TypeRef& type, const Declarator& d, const Token& at, int64_t* v);
  TypeRef TypedefOf(const TypeRef& type, const Declarator& d) const;
  // Why --struct NAME picks nothing: every name it takes (the struct tags and
  // the typedef names of structs), and the one NAME differs from only in case.
  std::string NoSuchStruct(const std::string& name) const;

  // Held by reference, so the source must outlive the parser.
  const Preprocessed& src_;
  std::vector<Token> tokens_;
  LayoutOptions options_;
  int32_t default_pointer_ = 2;
  size_t pos_ = 0;
  std::map<std::string, TypeRef> typedefs_;
  // Held through unique_ptr because TypeRefs, `by_name_` and `used_` keep raw pointers to the
  // structs, which must survive the vector's growth.
  std::vector<std::unique_ptr<StructDef>> structs_;  // in order of definition
  std::map<std::string, const StructDef*> by_name_;
  std::set<const StructDef*> used_;  // structs held by value in another
  std::vector<StructDef*> open_;     // the structs being defined, innermost last
  std::vector<std::string> notes_;
  std::string error_;
};

bool Parser::ArraySize(int64_t* v) {
  std::string why;
  // Cleared first, so that text found here afterwards must come from Name or Sizeof. That reason
  // already has its position and wins over the evaluator's own.
  error_.clear();
  if (EvaluateExpression(tokens_, &pos_, *this, v, &why)) return true;
  return error_.empty() ? Fail(Peek(), "an array size: " + why) : false;
}

// Ignores the tokens and position it is given: ArraySize passes this parser's own `tokens_` and
// `pos_` to the evaluator, so moving `pos_` here moves the evaluator too. Three forms are tried in
// turn: a type, a member reached through a null pointer, and a member already declared.
bool Parser::Sizeof(const std::vector<Token>&, size_t*, int64_t* v, std::string*) {
  const Token at = Peek();
  const bool paren = Is("(");
  if (paren && StartsType(1)) {  // sizeof(type)
    Take();
    TypeRef t;
    Declarator d;
    if (!ParseTypeRef(&t) || !ParseDeclarator(t, true, &d) || !Expect(")")) return false;
    return SizeOf(t, d, at, v);
  }
  if (paren && Is("(", 1) && Is("(", 2) && StartsType(3)) {  // sizeof(((struct R *)0)->m)
    // Steps over the three opening parentheses to the type.
    pos_ += 3;
    TypeRef t;
    Declarator d;
    if (!ParseTypeRef(&t) || !ParseDeclarator(t, true, &d) || !Expect(")")) return false;
    if (d.pointer == 0 || t.def == nullptr || !d.dims.empty()) {
      return Fail(at, "sizeof(((T *)0)->member) needs T to be a struct defined before");
    }
    // Consumes `0)->`. The message below replaces the one Expect left, as it shows the whole form.
    if (!Is("0") || !Expect("0") || !Expect(")") || !Expect("->")) {
      return Fail(at, "sizeof of a member is written sizeof(((struct T *)0)->member)");
    }
    std::string path;
    for (;;) {
      if (Peek().type != Token::kIdent) return Fail(Peek(), "expected a member's name");
      // The path keeps its dots, "alta.dia", the form in which AddMember files the sizes of nested
      // members.
      path += Take().text;
      if (!Is(".")) break;
      path += Take().text;
    }
    if (!Expect(")")) return false;
    auto it = t.def->sizes.find(path);
    if (it == t.def->sizes.end())
      return Fail(at, "struct " + t.def->name + " has no member " + path);
    *v = it->second;
    return true;
  }
  // sizeof(member) or sizeof member: a member declared before it in the struct.
  if (paren) Take();
  std::string path;
  const Token name = Peek();
  while (Peek().type == Token::kIdent) {
    path += Take().text;
    if (!Is(".")) break;
    path += Take().text;
  }
  if (path.empty()) return Fail(name, "sizeof needs a type or a member");
  if (paren && !Expect(")")) return false;
  // Looks only in the innermost struct being defined, whose earlier members are already filed:
  // after `char name[20];` the size in `char copy[sizeof(name)];` is 20.
  if (open_.empty() || open_.back()->sizes.count(path) == 0) {
    return Fail(name, "sizeof(" + path + "): no type or member before it has that name");
  }
  *v = open_.back()->sizes[path];
  return true;
}

// Skips what the layout does not need: a declaration up to its ';', or a
// function's definition up to the end of its body (a K&R definition's
// parameter declarations are declarations of their own).
void Parser::SkipDeclaration() {
  int depth = 0;
  bool first = true;
  bool call = false;  // a parenthesis closed at the top: a function's declarator
  while (Peek().type != Token::kEnd) {
    const Token& t = Peek();
    // A brace at the top level is a function's body after a parameter list, or a block when it
    // comes first. Other braces, such as those of an initializer, count as nesting, and the search
    // for ';' goes on.
    if (t.type == Token::kPunct && t.text == "{" && depth == 0 && (call || first)) {
      SkipBalanced();
      return;
    }
    Take();
    first = false;
    if (t.type != Token::kPunct) continue;
    if (t.text == "{" || t.text == "(" || t.text == "[") {
      ++depth;
    } else if (t.text == "}" || t.text == ")" || t.text == "]") {
      // A closing bracket without its opening one ends the skip, so stray input cannot drive the
      // depth negative.
      if (--depth < 0) return;
      if (depth == 0 && t.text == ")") call = true;
    } else if (t.text == ";" && depth == 0) {
      return;
    } else if (t.text == "=" && depth == 0) {
      call = false;  // an initializer's braces end no declaration
    }
  }
}

// Skips a bracketed group from its opening token to its matching close.
void Parser::SkipBalanced() {
  // Must be called at an opening token. The three kinds of bracket share one count and are not
  // matched against each other; the end of input stops the loop as well.
  int depth = 0;
  while (Peek().type != Token::kEnd) {
    const Token& t = Take();
    if (t.type != Token::kPunct) continue;
    if (t.text == "{" || t.text == "(" || t.text == "[") ++depth;
    if ((t.text == "}" || t.text == ")" || t.text == "]") && --depth <= 0) return;
  }
}

// Counts the arithmetic words in the order they come and judges them afterwards, so `unsigned long
// int` and `long unsigned` mean the same. A struct, union, enum or typedef name fills *t directly.
// An undefined struct or a union reference does not fail here: its refusal is stored and raised
// only if the type is used as a value.
bool Parser::ParseTypeRef(TypeRef* t) {
  int is_signed = 0, is_unsigned = 0, chars = 0, shorts = 0, ints = 0, longs = 0, floats = 0,
      doubles = 0, voids = 0;
  const Token& first = Peek();
  bool any = false;
  for (;;) {
    const Token& w = Peek();
    if (w.type != Token::kIdent) break;
    if (w.text == "const" || w.text == "volatile" || w.text == "register" || w.text == "static" ||
        w.text == "extern") {
      Take();
      continue;
    }
    if (const std::string dos = DosWord(w.text); !dos.empty()) {
      // Words such as `pascal` have no pointer size and are dropped without effect.
      if (PointerBytes(dos) > 0) {
        t->modifier = PointerBytes(dos);
        t->modifier_word = dos;
      }
      Take();
      continue;
    }
    if (w.text == "struct" || w.text == "union" || w.text == "enum") {
      // The type is already complete, so this word cannot belong to it.
      if (any) break;
      const Token word = Take();
      Token tag;
      if (Peek().type == Token::kIdent) tag = Take();
      if (word.text == "enum") {
        // Only the size of an enum matters to the layout; its list of constants is skipped, not
        // recorded.
        if (Is("{")) SkipBalanced();
        t->kind = Kind::kInt;
        t->size = options_.int_bits / 8;  // enums were int-sized
        any = true;
        continue;
      }
      if (word.text == "union") {
        // A body is refused at once, but `union U *p` needs only the size of a pointer and may go
        // on.
        if (Is("{")) return Fail(word, "a union has no one layout to read its bytes by");
        t->refused = "a union has no one layout to read its bytes by";
        t->refused_at = word;
        any = true;
        continue;
      }
      if (Is("{")) {  // a struct defined in place
        auto def = std::make_unique<StructDef>();
        if (!ParseStructBody(tag.text, def.get())) return false;
        t->def = def.get();
        t->anonymous = tag.text.empty();
        // Registered only after the body is closed. Inside its own body a new struct is thus still
        // undefined: a pointer to itself works, a member of its own type is refused.
        if (!tag.text.empty()) by_name_[tag.text] = def.get();
        // NoSuchStruct and Parse recognise nameless structs by this prefix, so the three must
        // agree. Its spaces keep it from clashing with a C name.
        if (def->name.empty()) def->name = "struct at line " + std::to_string(word.line);
        structs_.push_back(std::move(def));
      } else if (tag.type != Token::kIdent) {
        return Fail(word, "struct needs a name or a body");
      } else if (auto it = by_name_.find(tag.text); it != by_name_.end()) {
        t->def = it->second;
      } else {
        t->refused = "struct '" + tag.text + "' is not defined";
        t->refused_at = tag;
        // The tag is remembered so that TypedefOf can find the struct if it is defined later.
        t->tag = tag.text;
      }
      any = true;
      continue;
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
    } else if (w.text == "void") {
      ++voids;
    } else if (!any) {
      auto it = typedefs_.find(w.text);
      if (it == typedefs_.end()) return Fail(w, "unknown type '" + w.text + "'");
      Take();
      // Copying the typedef overwrites all of *t, so a `far` written before the name is saved and
      // put back.
      const int32_t modifier = t->modifier;
      const std::string modifier_word = t->modifier_word;
      *t = it->second;
      if (modifier > 0) {
        t->modifier = modifier;
        t->modifier_word = modifier_word;
      }
      any = true;
      continue;
    } else {
      // With a type in hand, an unknown word is the declarator's name, even if it is also a
      // typedef: `int BYTE` declares BYTE.
      break;
    }
    Take();
    any = true;
  }
  if (!any) {
    return Fail(first,
                "expected a type, found '" + (first.text.empty() ? "the end" : first.text) + "'");
  }
  // The type came from a struct, enum or typedef; adding arithmetic words to it, as in `struct R
  // int`, is an error.
  if (t->def != nullptr || !t->refused.empty() || t->size > 0 || t->pointer > 0 || t->is_void ||
      t->is_char || t->is_uchar) {
    if (is_signed + is_unsigned + chars + shorts + ints + longs + floats + doubles + voids > 0) {
      return Fail(first, "this combination of type words is not a C type");
    }
    return true;
  }
  // This and `long long` are tested before the general check so that they get advice of their own.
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
  if (is_signed + is_unsigned > 1 || chars + shorts + longs + floats + doubles + voids > 1 ||
      ints > 1 || ((floats || doubles) && (is_signed || is_unsigned || ints)) ||
      (voids && (is_signed || is_unsigned || ints))) {
    return Fail(first, "this combination of type words is not a C type");
  }
  if (voids) {
    t->is_void = true;
    return true;
  }
  if (floats || doubles) {
    t->kind = Kind::kFloat;
    t->size = floats ? 4 : 8;
    return true;
  }
  t->kind = is_unsigned ? Kind::kUInt : Kind::kInt;
  if (chars) {
    t->size = 1;
    // Plain and signed char become text once they have an array size, and unsigned char becomes
    // raw bytes; AddMember makes that choice.
    t->is_char = !is_unsigned;
    t->is_uchar = is_unsigned;
  } else if (shorts) {
    t->size = 2;
  } else if (longs) {
    t->size = 4;
  } else {
    // Covers `int`, `signed` and `unsigned` alone: 16 bits give 2 bytes.
    t->size = options_.int_bits / 8;
  }
  return true;
}

// Reads one declarator into *d; ParseTypeRef has already taken the type. `abstract` is for
// sizeof's type names, where no member name is expected.
bool Parser::ParseDeclarator(const TypeRef& type, bool abstract, Declarator* d) {
  // Pointers: a near, far or huge before a '*' sizes that pointer.
  int32_t pending = type.modifier;
  std::string pending_word = type.modifier_word;
  auto pointers = [&](int32_t fallback) {
    for (;;) {
      const Token& w = Peek();
      if (Is("*")) {
        // Each '*' overwrites the size, so the last one, the pointer actually stored, decides. In
        // `char far **p` the first star is 4 bytes, but `far` is then used up and `p` gets the
        // model's own size.
        d->pointer = pending > 0 ? pending : fallback;
        d->pointer_word = pending > 0 ? pending_word : "";
        pending = 0;
        pending_word.clear();
      } else if (w.type == Token::kIdent && (w.text == "const" || w.text == "volatile")) {
      } else if (const std::string dos = w.type == Token::kIdent ? DosWord(w.text) : "";
                 !dos.empty()) {
        if (PointerBytes(dos) > 0) {
          pending = PointerBytes(dos);
          pending_word = dos;
        }
      } else {
        return;
      }
      Take();
    }
  };
  pointers(default_pointer_);
  d->at = Peek();
  // A pointer to a function: (far *name)(parameters), the code's pointer.
  const bool function = Is("(") && !abstract;
  if (function || (abstract && Is("(") && (Is("*", 1) || !DosWord(Peek(1).text).empty()))) {
    Take();
    // A pointer before the parenthesis belongs to the function's result. Resetting it shows
    // whether a star stands inside: in `char *(far *cb)(int)` only the inner one counts, and `cb`
    // takes 4 bytes.
    const int32_t before = d->pointer;
    d->pointer = 0;
    pending = 0;
    pointers(default_pointer_);
    if (d->pointer == 0) {
      d->pointer = before;
      return Fail(d->at, "expected a member name, found '('");
    }
    d->function = true;
    d->at = Peek();
  }
  if (!abstract) {
    if (Peek().type != Token::kIdent) {
      const Token& at = Peek();
      return Fail(at, "expected a member name, found '" +
                          (at.text.empty() ? std::string("the end") : at.text) + "'");
    }
    d->name = Take().text;
  }
  while (Is("[")) {
    const Token& open = Take();
    if (Is("]")) return Fail(open, "array '" + d->name + "' has no size");
    int64_t n = 0;
    if (!ArraySize(&n) || !Expect("]")) return false;
    if (n < 1) return Fail(open, "array '" + d->name + "' has size " + std::to_string(n));
    // No dimension exceeds 65,535, so products of sizes stay far within 64 bits until their own
    // limit checks run.
    if (n > 65535) return Fail(open, "'" + d->name + "' is wider than any record");
    d->dims.push_back(n);
  }
  if (d->function) {
    // Array sizes stand inside the parentheses, as in `(*table[4])(int)`, so they were read before
    // this.
    if (!Expect(")")) return false;
    if (!Is("(")) return Fail(Peek(), "expected the parameters of a pointer to a function");
    SkipBalanced();
  } else if (Is("(")) {
    return Fail(d->at, "'" + d->name + "' is a function, not a member");
  }
  return true;
}

std::string Parser::NoSuchStruct(const std::string& name) const {
  // A set, so a name that is both tag and typedef is listed once, and the list comes out sorted.
  std::set<std::string> taken;
  for (const auto& [n, def] : by_name_) {
    if (def != nullptr && n.rfind("struct at line ", 0) != 0) taken.insert(n);
  }
  for (const auto& [n, type] : typedefs_) {
    // Offers only the typedefs that Parse would accept: those that lead to a struct itself, not to
    // a pointer or an array.
    if (type.pointer == 0 && type.dims.empty() && TypedefOf(type, Declarator{}).def != nullptr) {
      taken.insert(n);
    }
  }
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string list, near;
  for (const std::string& n : taken) {
    list += (list.empty() ? "" : ", ") + n;
    if (lower(n) == lower(name)) near += (near.empty() ? "" : " or ") + n;
  }
  std::string out = "no struct '" + name + "'; --struct takes " + list;
  if (!near.empty()) out += " (names keep their case: " + near + ")";
  return out;
}

// Combines a type with its declarator into the type of the declared thing. Typedefs, members and
// sizeof all go through here, so they agree on pointers, dimensions and late definitions.
TypeRef Parser::TypedefOf(const TypeRef& type, const Declarator& d) const {
  TypeRef t = type;
  // A struct named before its definition, as a typedef may, is the one defined since.
  if (auto it = t.tag.empty() ? by_name_.end() : by_name_.find(t.tag); it != by_name_.end()) {
    t.def = it->second;
    t.refused.clear();
    t.tag.clear();
  }
  t.modifier = 0;
  t.modifier_word.clear();
  if (d.pointer > 0) {
    // A pointer hides what it points to. Starting afresh drops the struct, the text flags and any
    // refusal, which is what makes a pointer to an undefined struct or a union acceptable.
    t = TypeRef{};
    t.pointer = d.pointer;
    t.pointer_word = d.pointer_word;
    t.dims = d.dims;
    return t;
  }
  t.dims = d.dims;
  // The declarator's dimensions come first, as in C: with `typedef char STR[31]`, `STR names[10]`
  // has dims {10, 31}, ten texts of 31 bytes.
  t.dims.insert(t.dims.end(), type.dims.begin(), type.dims.end());
  return t;
}

bool Parser::SizeOf(const TypeRef& type, const Declarator& d, const Token& at, int64_t* v) {
  const TypeRef t = TypedefOf(type, d);
  int64_t n = t.pointer > 0                     ? t.pointer
              : t.def != nullptr                ? t.def->size
              : t.refused.empty() && !t.is_void ? t.size
                                                : 0;
  // Zero means the type has no size: void, or a type refused as a value, whose stored reason is
  // reported.
  if (n == 0) return Fail(at, t.is_void ? "sizeof(void) has no size" : t.refused);
  for (int64_t x : t.dims) {
    n *= x;
    if (n > 65535) return Fail(at, "sizeof gives more than any record");
  }
  *v = n;
  return true;
}

bool Parser::ParseMember(StructDef* def) {
  TypeRef type;
  if (!ParseTypeRef(&type)) return false;
  if (Is(";") && type.anonymous && type.def != nullptr) {
    // An anonymous struct without a name: its members are the outer struct's.
    Take();
    const int32_t align = std::min<int32_t>(type.def->align, options_.align);
    // The inner struct starts at its own alignment, and the gap this leaves becomes an explicit
    // padding member, as in AddMember.
    const int32_t offset = AlignUp(def->size, align);
    if (offset > def->size) {
      def->members.push_back({"_pad" + std::to_string(def->size), Kind::kBytes, def->size,
                              offset - def->size, 1, false, true});
    }
    def->align = std::max(def->align, align);
    for (Member m : type.def->members) {
      m.offset += offset;
      def->members.push_back(m);
    }
    // Filed without a prefix, so sizeof finds these members as if they were the outer struct's
    // own.
    for (const auto& [name, size] : type.def->sizes) def->sizes[name] = size;
    def->size = offset + type.def->size;
    used_.insert(type.def);
    return true;
  }
  // One type can serve several declarators, as in `int a, *b, c[3];`, so `type` must stay
  // unchanged across the rounds.
  for (;;) {
    Declarator d;
    if (!ParseDeclarator(type, false, &d)) return false;
    if (Is(":")) return Fail(Peek(), "bit-field '" + d.name + "' has no byte layout to read");
    if (!AddMember(def, type, d)) return false;
    if (Is(",")) {
      Take();
      continue;
    }
    return Expect(";");
  }
}

// Works out the kind, element size, alignment and count of one member, pads up to its offset, and
// appends it. A struct held by value is flattened: its own members are copied in, once per
// element.
bool Parser::AddMember(StructDef* def, const TypeRef& type, const Declarator& d) {
  const TypeRef t = TypedefOf(type, d);
  const std::string& name = d.name;
  const Token& at = d.at;
  // Texts and byte runs take their last dimension as their width.
  std::vector<int64_t> outer = t.dims;
  Kind kind = t.kind;
  int32_t elem = 0;
  int32_t natural = 1;
  // Tested first because a pointer has a size whatever it points to.
  if (t.pointer > 0) {
    kind = Kind::kBytes;
    elem = natural = t.pointer;
    const std::string word = t.pointer_word.empty()
                                 ? std::string(t.pointer == 4 ? "far" : "near") + " (the " +
                                       (options_.model == MemoryModel::kLarge ? "large" : "small") +
                                       " model's)"
                                 : t.pointer_word;
    notes_.push_back(Where(src_, at) + ": '" + name + "' is a " + word + " pointer" +
                     (d.function ? " to a function" : "") +
                     ", an address in the old program's memory: read as its " +
                     std::to_string(t.pointer) + " raw bytes");
  } else if (t.is_void) {
    return Fail(at, "'" + name + "' is void; only a pointer to void has a size");
  } else if (!t.refused.empty()) {
    return Fail(t.refused_at, t.refused);
  } else if (t.def != nullptr) {
    elem = t.def->size;
    natural = t.def->align;
    // Marks the struct as part of another, so Parse does not take it for the record itself.
    used_.insert(t.def);
  } else if ((t.is_char || t.is_uchar) && !outer.empty()) {
    kind = t.is_char ? Kind::kText : Kind::kBytes;
    // The last dimension becomes the width: `char names[10][31]` has elem 31 and count 10. A lone
    // char has no dimension and stays a one-byte integer.
    elem = static_cast<int32_t>(outer.back());
    outer.pop_back();
  } else {
    elem = natural = t.size;
  }
  int64_t count = 1;
  for (int64_t x : outer) {
    count *= x;
    // Tested in 64 bits and after each factor, before the values are narrowed to int32_t below.
    if (count * elem > 65535) return Fail(at, "'" + name + "' is larger than any record");
  }
  // The option caps the natural alignment. With a cap of 2, a 4-byte long after a single char goes
  // to offset 2, and the byte between becomes "_pad1".
  const int32_t align = std::min<int32_t>(natural, options_.align);
  def->align = std::max(def->align, align);
  const int32_t offset = AlignUp(def->size, align);
  if (offset > def->size) {
    def->members.push_back({"_pad" + std::to_string(def->size), Kind::kBytes, def->size,
                            offset - def->size, 1, false, true});
  }
  if (t.def != nullptr && t.pointer == 0) {
    for (int64_t i = 0; i < count; ++i) {
      // For an array `alta` the copies are named "alta_0_dia", "alta_1_dia" and so on; for a
      // single struct, "alta_dia". Offsets move on by one whole struct per element.
      const std::string prefix = ElementName(name, outer, i) + "_";
      for (const Member& m : t.def->members) {
        Member copy = m;
        copy.name = prefix + m.name;
        copy.offset += offset + static_cast<int32_t>(i) * elem;
        def->members.push_back(copy);
      }
    }
    // sizeof paths carry no index, so one entry serves all elements.
    for (const auto& [path, size] : t.def->sizes) def->sizes[name + "." + path] = size;
  } else {
    def->members.push_back({name, kind, offset, elem, static_cast<int32_t>(count), !outer.empty()});
  }
  // The size of the whole member with all its elements, as sizeof gives it.
  def->sizes[name] = count * elem;
  def->size = offset + static_cast<int32_t>(count) * elem;
  if (def->size > 65535) return Fail(at, "the record grows past 65,535 bytes at '" + name + "'");
  return true;
}

bool Parser::ParseStructBody(const std::string& name, StructDef* def) {
  def->name = name;
  const std::string shown = name.empty() ? "a struct" : "struct '" + name + "'";
  if (!Expect("{")) return false;
  // Nested bodies recurse through ParseMember and ParseTypeRef; the limit bounds the stack.
  if (open_.size() >= 32) return Fail(Peek(), "structs nested too deep");
  // Pushed before the members are read so that sizeof can see the earlier ones. Each exit below
  // must pop it again.
  open_.push_back(def);
  while (!Is("}")) {
    if (Peek().type == Token::kEnd) {
      open_.pop_back();
      return Fail(Peek(), shown + " is not closed");
    }
    if (!ParseMember(def)) {
      open_.pop_back();
      return false;
    }
  }
  open_.pop_back();
  const Token& close = Take();
  if (def->members.empty()) return Fail(close, shown + " has no members");
  // Tail padding keeps the next element of an array aligned: 5 bytes with alignment 2 become 6,
  // with "_pad5" at the end.
  const int32_t padded = AlignUp(def->size, def->align);
  if (padded > def->size) {
    def->members.push_back({"_pad" + std::to_string(def->size), Kind::kBytes, def->size,
                            padded - def->size, 1, false, true});
    def->size = padded;
  }
  return true;
}

// First reads the top level, keeping structs and typedefs and skipping the rest, then picks one
// struct as the record and expands it into columns. *out is written only after a struct has been
// chosen.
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
      // Steps over `extern "C" {` only, so what is inside is read like any other top-level
      // declaration.
      pos_ += 3;
      continue;
    }
    if (Is("}")) {  // the end of an extern "C" block
      Take();
      continue;
    }
    const bool is_typedef = Is("typedef");
    const size_t at = is_typedef ? 1 : 0;
    // Only a struct with a body is read here; `struct R;` or a variable of type `struct R` is
    // skipped further down.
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
        TypeRef r;
        r.def = d;
        for (;;) {
          Declarator dc;
          if (!ParseDeclarator(r, false, &dc)) return done(false);
          typedefs_[dc.name] = TypedefOf(r, dc);
          if (dc.pointer == 0 && dc.dims.empty()) {
            // A direct typedef is a second name for the struct and names it if it has no tag.
            // `*PName` goes only into `typedefs_`, since it is a pointer.
            by_name_[dc.name] = d;
            if (d->name.empty()) d->name = dc.name;
          }
          if (!Is(",")) break;
          Take();
        }
        if (!Expect(";")) return done(false);
      } else {
        SkipDeclaration();  // declarators of variables, up to the ';'
      }
      if (d->name.empty()) d->name = "Record";
      continue;
    }
    if (is_typedef) {
      // typedef unsigned char BYTE, *PBYTE;  typedef char STR30[31];
      const size_t save = pos_;
      Take();
      TypeRef r;
      bool ok = ParseTypeRef(&r);
      while (ok) {
        Declarator dc;
        ok = ParseDeclarator(r, false, &dc);
        if (ok) typedefs_[dc.name] = TypedefOf(r, dc);
        if (ok && Is(",")) {
          Take();
          continue;
        }
        ok = ok && Is(";");
        break;
      }
      if (ok) {
        Take();
        continue;
      }
      error_.clear();  // a typedef of a function or a union: not needed unless used
      pos_ = save;
    }
    SkipDeclaration();
  }
  if (structs_.empty()) return done(Fail(Peek(), "no struct definition found"));
  std::string names;
  std::vector<const StructDef*> records;  // structs no other struct holds
  for (const auto& d : structs_) {
    if (d->name.rfind("struct at line ", 0) == 0) continue;  // defined in place, nameless
    names += (names.empty() ? "" : ", ") + d->name;
    // A struct that another holds by value is taken for a part, not for a record of its own.
    if (used_.count(d.get()) == 0) records.push_back(d.get());
  }
  const StructDef* chosen = nullptr;
  if (!options_.struct_name.empty()) {
    auto it = by_name_.find(options_.struct_name);
    auto alias = typedefs_.find(options_.struct_name);  // typedef struct R NAME;
    if (it != by_name_.end()) {
      chosen = it->second;
    } else if (alias != typedefs_.end() && alias->second.pointer == 0 &&
               alias->second.dims.empty()) {
      // Resolved only now, so `typedef struct R NAME;` works even when it stands before the
      // definition of R.
      chosen = TypedefOf(alias->second, Declarator{}).def;
    }
    if (chosen == nullptr) {
      *error = NoSuchStruct(options_.struct_name);
      return false;
    }
  } else if (records.size() == 1) {
    chosen = records.front();
  } else {
    *error =
        "the declaration defines several structs (" + names + "); --struct NAME picks the record";
    return false;
  }
  out->name = chosen->name;
  out->size = chosen->size;
  // Copied, because the StructDefs are destroyed with the parser.
  out->members = chosen->members;
  out->columns.clear();
  out->notes = src_.notes;
  out->notes.insert(out->notes.end(), notes_.begin(), notes_.end());
  // Names differing only in case are two columns (SQL names the second one
  // NAME_2); the same name twice would make one header name two columns.
  std::set<std::string> seen;
  for (size_t m = 0; m < out->members.size(); ++m) {
    Member& mem = out->members[m];
    // Gaps written out by Declaration() read back as gaps.
    if (mem.name.rfind("_pad", 0) == 0 && mem.kind == Kind::kBytes) mem.padding = true;
    // Padding stays among the members but gets no column, and its name is not checked for
    // duplicates.
    if (mem.padding) continue;
    if (!seen.insert(mem.name).second) {
      *error = "two members are named '" + mem.name + "'";
      return false;
    }
    // One column per element: `int v[3]` at offset 4 with 2-byte ints gives v_0 at 4, v_1 at 6 and
    // v_2 at 8. `member` leads each of them back to its declaration.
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

bool ParseTokens(const Preprocessed& source, const LayoutOptions& options, Layout* out,
                 std::string* error) {
  // A new parser for each call, so no typedef or struct carries over from one source to the next.
  Parser p(source, options);
  return p.Parse(out, error);
}

}  // namespace tolvex_cli
