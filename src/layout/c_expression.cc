// The evaluator of C's integer constant expressions.
#include "c_expression.h"

#include <cctype>
#include <limits>

namespace tolvex_cli {
namespace {

// Arithmetic is done in uint64_t, where overflow wraps, and brought back here: all 64 bits set
// becomes -1.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// `text` still has its quotes. Refuses an empty constant, several characters such as 'ab', and an
// unknown escape; *v is set only on success.
bool CharConstant(const std::string& text, int64_t* v) {
  // 'A', '\n', '\0', '\x41', '\101'
  if (text.size() < 3 || text.back() != '\'') return false;
  const std::string body = text.substr(1, text.size() - 2);
  if (body.size() == 1 && body[0] != '\\') {
    *v = static_cast<unsigned char>(body[0]);
    return true;
  }
  if (body.size() < 2 || body[0] != '\\') return false;
  const char e = body[1];
  // kSimple and kValues run in parallel: the position of the letter in the first is the index of
  // its value in the second, so both must change together.
  static const std::string kSimple = "ntrabfv\\'\"?";
  static const char kValues[] = {'\n', '\t', '\r', '\a', '\b', '\f', '\v', '\\', '\'', '"', '?'};
  if (body.size() == 2 && kSimple.find(e) != std::string::npos) {
    *v = kValues[kSimple.find(e)];
    return true;
  }
  const bool hex = e == 'x';
  // Digits start after "\x" in hex but right after the backslash in octal, so '\x41' and '\101'
  // both give 65.
  const size_t from = hex ? 2 : 1;
  if (body.size() <= from) return false;
  int64_t value = 0;
  for (size_t i = from; i < body.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(body[i]));
    // 99 stands for "no digit" and lies above either base, so the next line refuses it.
    const int d = std::isdigit(c) ? c - '0' : (hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    if (d >= (hex ? 16 : 8)) return false;
    value = value * (hex ? 16 : 8) + d;
    // The value must fit one byte: '\377' passes and '\400' (256) fails. Testing inside the loop
    // also keeps long digit strings from overflowing.
    if (value > 255) return false;
  }
  *v = value;
  return true;
}

// A recursive-descent evaluator that computes while it parses: Conditional calls Binary, Binary
// calls Unary, and a parenthesis leads back to Conditional. `pos_` refers to the caller's
// position, so progress is visible outside at once. `live` is false in a part that C would not
// evaluate; such a part is still parsed, but its division by zero or bad shift is no error.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& t, size_t* pos, ExpressionContext& c, std::string* error)
      : t_(t), pos_(*pos), context_(c), error_(error) {}

  bool Conditional(int64_t* v, bool live) {
    if (!Binary(v, 0, live)) return false;
    if (!Is("?")) return true;
    ++pos_;
    int64_t a = 0, b = 0;
    // Both branches are parsed to move past them, but only the chosen one is live, so `1 ? 2 :
    // 1/0` gives 2.
    if (!Conditional(&a, live && *v != 0)) return false;
    if (!Is(":")) return Fail("expected ':' of '?:'");
    ++pos_;
    if (!Conditional(&b, live && *v == 0)) return false;
    *v = *v != 0 ? a : b;
    return true;
  }

 private:
  // Past the end the last token is repeated. The vector must therefore hold at least one token,
  // normally kEnd.
  const Token& Peek() const { return t_[pos_ < t_.size() ? pos_ : t_.size() - 1]; }
  bool Is(const char* p) const { return Peek().type == Token::kPunct && Peek().text == p; }
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // Binary operators by precedence, lowest first.
  static int Precedence(const std::string& op) {
    static const char* const kLevels[][4] = {{"||"},
                                             {"&&"},
                                             {"|"},
                                             {"^"},
                                             {"&"},
                                             {"==", "!="},
                                             {"<", ">", "<=", ">="},
                                             {"<<", ">>"},
                                             {"+", "-"},
                                             {"*", "/", "%"}};
    for (int level = 0; level < 10; ++level) {
      for (const char* o : kLevels[level]) {
        // Rows with fewer than four operators are filled with null pointers, hence the test before
        // comparing.
        if (o != nullptr && op == o) return level;
      }
    }
    return -1;
  }

  // Precedence climbing: reads one operand, then takes operators of `min_level` or higher.
  bool Binary(int64_t* v, int min_level, bool live) {
    if (!Unary(v, live)) return false;
    for (;;) {
      const Token& op = Peek();
      const int level = op.type == Token::kPunct ? Precedence(op.text) : -1;
      // Anything that is not a binary operator has level -1, below every minimum, so it ends the
      // expression and stays unread.
      if (level < min_level) return true;
      const std::string o = op.text;
      ++pos_;
      // && and || leave their right side unevaluated as C does.
      const bool right_live = live && !(o == "&&" && *v == 0) && !(o == "||" && *v != 0);
      int64_t r = 0;
      // Asking for `level + 1` on the right makes operators group to the left: 10 - 4 - 3 is
      // computed as (10 - 4) - 3 = 3.
      if (!Binary(&r, level + 1, right_live)) return false;
      if (!Apply(o, v, r, right_live)) return false;
    }
  }

  // Folds `r` into *v. Comparisons, division and right shift use the signed values; the other
  // arithmetic uses the unsigned copies so that it wraps. The lowest int64_t divided by -1 would
  // overflow, so it gets its own case: the quotient stays the lowest value and the remainder is 0.
  bool Apply(const std::string& o, int64_t* v, int64_t r, bool live) {
    const uint64_t a = static_cast<uint64_t>(*v), b = static_cast<uint64_t>(r);
    if ((o == "/" || o == "%") && r == 0) {
      // In an unevaluated part the result is unused, and 0 merely lets parsing go on, as in `0 &&
      // 1/0`.
      if (live) return Fail("division by zero");
      *v = 0;
      return true;
    }
    // Shifting a 64-bit value by a negative count or by 64 and more is undefined in C++, so it
    // must not reach the operators below.
    if ((o == "<<" || o == ">>") && (r < 0 || r > 63)) {
      if (live) return Fail("a shift by " + std::to_string(r) + " bits");
      *v = 0;
      return true;
    }
    if (o == "||") {
      *v = *v != 0 || r != 0;
    } else if (o == "&&") {
      *v = *v != 0 && r != 0;
    } else if (o == "|") {
      *v = Wrap(a | b);
    } else if (o == "^") {
      *v = Wrap(a ^ b);
    } else if (o == "&") {
      *v = Wrap(a & b);
    } else if (o == "==") {
      *v = *v == r;
    } else if (o == "!=") {
      *v = *v != r;
    } else if (o == "<") {
      *v = *v < r;
    } else if (o == ">") {
      *v = *v > r;
    } else if (o == "<=") {
      *v = *v <= r;
    } else if (o == ">=") {
      *v = *v >= r;
    } else if (o == "<<") {
      *v = Wrap(a << r);
    } else if (o == ">>") {
      *v = *v >> r;
    } else if (o == "+") {
      *v = Wrap(a + b);
    } else if (o == "-") {
      *v = Wrap(a - b);
    } else if (o == "*") {
      *v = Wrap(a * b);
    } else if (*v == std::numeric_limits<int64_t>::min() && r == -1) {
      *v = o == "/" ? *v : 0;
    } else {
      *v = o == "/" ? *v / r : *v % r;
    }
    return true;
  }

  bool Unary(int64_t* v, bool live) {
    // Each sign or parenthesis nests one call deeper; the limit stops input such as a long run of
    // '(' from exhausting the stack.
    if (++depth_ > 200) return Fail("an expression nested too deep");
    const bool ok = UnaryAt(v, live);
    --depth_;
    return ok;
  }

  bool UnaryAt(int64_t* v, bool live) {
    const Token& t = Peek();
    if (t.type == Token::kPunct &&
        (t.text == "-" || t.text == "+" || t.text == "~" || t.text == "!")) {
      const std::string op = t.text;
      ++pos_;
      // The operand is read with Unary, not Binary, so a sign binds tighter than any binary
      // operator: -2 + 3 is 1.
      if (!Unary(v, live)) return false;
      const uint64_t a = static_cast<uint64_t>(*v);
      *v = op == "-" ? Wrap(0 - a) : op == "~" ? Wrap(~a) : op == "!" ? *v == 0 : *v;
      return true;
    }
    if (t.type == Token::kPunct && t.text == "(") {
      ++pos_;
      if (!Conditional(v, live)) return false;
      if (!Is(")")) return Fail("expected ')'");
      ++pos_;
      return true;
    }
    if (t.type == Token::kNumber) {
      if (!ParseIntegerLiteral(t.text, v)) return Fail("'" + t.text + "' is not a whole number");
      ++pos_;
      return true;
    }
    if (t.type == Token::kChar) {
      if (!CharConstant(t.text, v)) return Fail("'" + t.text + "' is not a character constant");
      ++pos_;
      return true;
    }
    if (t.type == Token::kIdent && t.text == "sizeof") {
      ++pos_;
      // The context receives the position itself and must move it past the operand. For a plain
      // name, below, this class does the moving.
      return context_.Sizeof(t_, &pos_, v, error_);
    }
    if (t.type == Token::kIdent) {
      if (!context_.Name(t, v, error_)) return false;
      ++pos_;
      return true;
    }
    return Fail(t.type == Token::kEnd ? "an expression ends early"
                                      : "expected a number, found '" + t.text + "'");
  }

  const std::vector<Token>& t_;
  size_t& pos_;
  ExpressionContext& context_;
  std::string* error_;
  int depth_ = 0;
};

}  // namespace

// Strips the suffix letters, picks the base by prefix and accumulates. "0x1F" gives 31 and "017"
// gives 15, while "08", "1.5" and a bare "0x" are refused.
bool ParseIntegerLiteral(const std::string& text, int64_t* v) {
  std::string digits = text;
  while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U' || digits.back() == 'l' ||
                             digits.back() == 'L')) {
    digits.pop_back();
  }
  if (digits.empty()) return false;
  int base = 10;
  size_t start = 0;
  // Needs a digit after the prefix: a bare "0x" falls to octal, where 'x' is no digit.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    start = 1;
  }
  uint64_t value = 0;
  for (size_t i = start; i < digits.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(digits[i]));
    const int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    if (d >= base) return false;
    // Tests before multiplying, since an unsigned overflow would pass unnoticed. Values up to 2^64
    // - 1 are accepted, and the upper half comes out negative through Wrap.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                    static_cast<uint64_t>(base)) {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *v = Wrap(value);
  return true;
}

bool EvaluateExpression(const std::vector<Token>& tokens, size_t* pos, ExpressionContext& context,
                        int64_t* v, std::string* error) {
  Evaluator e(tokens, pos, context, error);
  return e.Conditional(v, true);
}

}  // namespace tolvex_cli
