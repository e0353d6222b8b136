// The preprocessor of record headers (see preprocess.h).
#include "preprocess.h"

#include <cctype>
#include <cstddef>
#include <map>
#include <set>

#include "c_expression.h"

namespace tolvex_cli {
namespace {

// The main source is depth 0, so a header may stand at depth 8, but an #include inside that one is
// refused.
constexpr int kMaxIncludeDepth = 8;
// Expand calls itself for arguments and for replaced bodies; this bounds how deep that recursion
// can use the stack.
constexpr int kMaxExpansionDepth = 200;
// Tokens the replacement of macros may make in all (a 1 MiB header holds
// far fewer), so macros that double at each level stop with a reason.
constexpr size_t kMaxTokens = size_t{2} << 20;

// For a function macro, params and the arguments of a call pair up by position. A variadic one has
// "__VA_ARGS__" as its last entry in params, so the body finds it like an ordinary parameter.
struct Macro {
  bool function = false;
  bool variadic = false;  // the last parameter takes the rest, as __VA_ARGS__
  std::vector<std::string> params;
  std::vector<Token> body;
};

bool IsPunct(const Token& t, const char* p) { return t.type == Token::kPunct && t.text == p; }

// A directive's '#', which ends the arguments of a macro call in the text.
bool Boundary(const Token& t) { return t.type == Token::kEnd || (t.line_start && IsPunct(t, "#")); }

// Runs of white space come out as one space, and space before the first token is dropped.
std::string Spelling(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) s += (s.empty() || !t.space_before ? "" : " ") + t.text;
  return s;
}

// In #if, every name left after the macros were replaced is 0.
class IfContext : public ExpressionContext {
 public:
  bool Name(const Token&, int64_t* v, std::string*) override {
    *v = 0;
    return true;
  }
  bool Sizeof(const std::vector<Token>&, size_t*, int64_t*, std::string* error) override {
    *error = "sizeof cannot be used in #if";
    return false;
  }
};

// One object serves one run. File walks the tokens of a source, sends lines that start with '#' to
// Directive and the rest through Expand into out_->tokens. Include calls File again for a header,
// so macros_, conditionals_ and made_ carry on across files.
class Preprocessor {
 public:
  Preprocessor(const PreprocessInput& in, Preprocessed* out) : in_(in), out_(out) {}

  bool Run(std::string* error) {
    out_->tokens.clear();
    // Entry 0 is the main source. Its name is empty, so Where gives only the line for it.
    out_->files = {""};
    for (const std::string& d : in_.defines) {
      if (!ValidDefine(d)) {
        *error = "'" + d + "' is not a name to define (NAME or NAME=VALUE)";
        return false;
      }
      const size_t eq = d.find('=');
      Macro m;
      if (eq == std::string::npos) {
        // A name without a value stands for 1, as with a compiler's -D.
        m.body = {Token{Token::kNumber, "1", 0, 0, false, false, false}};
      } else {
        m.body = Lex(std::string_view(d).substr(eq + 1), 0);
        // Lex closes its tokens with an end token. Left in the body, it would pass for the end of
        // the text in the middle of an expansion.
        m.body.pop_back();
      }
      // These go in before the source is read, so a #define of the same name in the header
      // replaces the value given here.
      macros_[d.substr(0, eq)] = std::move(m);
    }
    const bool ok = File(in_.source, 0, 0);
    if (!ok) *error = error_;
    // The end token is added on failure too. It bears the last line of the main source, so an
    // error found at the end points there and not into a header.
    out_->tokens.push_back(Token{Token::kEnd, "", last_line_, 0, true, true, false});
    return ok;
  }

 private:
  bool Fail(const Token& at, const std::string& why) {
    error_ = Where(*out_, at) + ": " + why;
    return false;
  }

  struct Conditional {
    Token at;             // the #if, for an unclosed one
    bool parent = true;   // the text around it is read
    bool active = false;  // this branch is read
    bool taken = false;   // some branch was read
    bool in_else = false;
  };

  // Only the innermost conditional is asked, because a branch is made active only where the text
  // around it is being read.
  bool Reading() const { return conditionals_.empty() || conditionals_.back().active; }

  bool File(std::string_view src, int file, int depth) {
    const std::vector<Token> tokens = Lex(src, file);
    // Conditionals opened by the including file lie below this mark. An #else or #endif in a
    // header cannot touch them, and those above it must be closed before the file ends.
    const size_t outer = conditionals_.size();
    size_t i = 0;
    while (tokens[i].type != Token::kEnd) {
      const Token& t = tokens[i];
      if (t.line_start && IsPunct(t, "#")) {
        size_t end = i + 1;
        while (!tokens[end].line_start) ++end;
        const std::vector<Token> line(tokens.begin() + static_cast<ptrdiff_t>(i) + 1,
                                      tokens.begin() + static_cast<ptrdiff_t>(end));
        if (!Directive(t, line, outer, depth)) return false;
        i = end;
        continue;
      }
      // Skipped text is passed over token by token, not all at once, since the directives in it
      // still have to be seen for their nesting.
      if (!Reading()) {
        ++i;
        continue;
      }
      std::set<std::string> active;
      // Expand gets the tokens of the whole file, not of one line, so the arguments of a macro
      // call may run over several lines. It moves i past all that it took.
      if (!Expand(tokens, &i, &out_->tokens, active, 0)) return false;
    }
    if (file == 0) last_line_ = tokens.back().line;
    if (conditionals_.size() > outer) {
      return Fail(conditionals_.back().at, "#" + conditionals_.back().at.text + " has no #endif");
    }
    return true;
  }

  bool Directive(const Token& hash, const std::vector<Token>& line, size_t outer, int depth) {
    if (line.empty()) return true;  // the null directive
    const Token& word = line[0];
    const std::string& w = word.text;
    const std::vector<Token> rest(line.begin() + 1, line.end());
    if (w == "if" || w == "ifdef" || w == "ifndef") {
      Conditional c;
      c.at = word;
      // In skipped text the condition is not evaluated, so a malformed one there is no error. The
      // entry is pushed all the same, to be matched by its #endif.
      c.parent = Reading();
      if (c.parent) {
        bool yes = false;
        if (!Condition(word, rest, &yes)) return false;
        c.active = c.taken = yes;
      }
      conditionals_.push_back(c);
      return true;
    }
    if (w == "elif" || w == "else" || w == "endif") {
      if (conditionals_.size() <= outer) return Fail(word, "#" + w + " without #if");
      Conditional& c = conditionals_.back();
      if (w == "endif") {
        conditionals_.pop_back();
        return true;
      }
      if (c.in_else) return Fail(word, "#" + w + " after #else");
      c.in_else = w == "else";
      // Once a branch was taken, or if the text around is skipped, later branches stay off and an
      // #elif is not evaluated. For #if 0, #elif 1, #else: the #elif sets active and taken, then
      // the #else finds taken set and turns active off.
      if (!c.parent || c.taken) {
        c.active = false;
        return true;
      }
      bool yes = true;
      if (w == "elif" && !Condition(word, rest, &yes)) return false;
      c.active = c.taken = yes;
      return true;
    }
    // From here on a directive has an effect, so it counts only in text that is read: an #error in
    // a branch not taken stops nothing.
    if (!Reading()) return true;
    if (w == "define") return Define(word, rest);
    if (w == "undef") {
      if (rest.empty() || rest[0].type != Token::kIdent) return Fail(word, "#undef without a name");
      macros_.erase(rest[0].text);
      return true;
    }
    if (w == "include") return Include(word, rest, depth);
    if (w == "error") return Fail(word, "#error " + Spelling(rest));
    (void)hash;
    if (w == "pragma" && !rest.empty() && rest[0].text == "pack") {
      // The packing a compiler was told here is not applied: the user says it.
      out_->notes.push_back(Where(*out_, word) + ": #pragma " + Spelling(rest) +
                            " is not applied; --align 1|2|4 lays the members out as it did");
    }
    return true;  // #line and the like say nothing of the layout
  }

  bool Condition(const Token& word, const std::vector<Token>& rest, bool* yes) {
    if (word.text == "ifdef" || word.text == "ifndef") {
      if (rest.empty() || rest[0].type != Token::kIdent) {
        return Fail(word, "#" + word.text + " without a name");
      }
      const bool defined = macros_.count(rest[0].text) > 0;
      *yes = word.text == "ifdef" ? defined : !defined;
      return true;
    }
    // `defined` is read before any macro is replaced.
    std::vector<Token> line;
    // If macros were replaced first, "defined(X)" with X as 3 would become "defined(3)". For
    // "defined(X) && X" n is 2, the name; the result is 1 or 0, and i moves on to the ')' at 3,
    // which the loop then steps past.
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i].type != Token::kIdent || rest[i].text != "defined") {
        line.push_back(rest[i]);
        continue;
      }
      const bool paren = i + 1 < rest.size() && IsPunct(rest[i + 1], "(");
      const size_t n = i + (paren ? 2 : 1);
      if (n >= rest.size() || rest[n].type != Token::kIdent ||
          (paren && (n + 1 >= rest.size() || !IsPunct(rest[n + 1], ")")))) {
        return Fail(rest[i], "'defined' needs a name: defined NAME or defined(NAME)");
      }
      Token v = rest[i];
      v.type = Token::kNumber;
      v.text = macros_.count(rest[n].text) > 0 ? "1" : "0";
      line.push_back(v);
      i = n + (paren ? 1 : 0);
    }
    // Expand looks at the token after a function macro's name, so the line needs an end token to
    // look at.
    line.push_back(Token{Token::kEnd, "", word.line, word.file, true, true, false});
    std::vector<Token> expanded;
    for (size_t i = 0; line[i].type != Token::kEnd;) {
      std::set<std::string> active;
      if (!Expand(line, &i, &expanded, active, 0)) return false;
    }
    if (expanded.empty()) return Fail(word, "#" + word.text + " without an expression");
    // The end token was left out of the expansion, so that an expression that comes to nothing
    // shows as empty; it is put back for the evaluator.
    expanded.push_back(line.back());
    IfContext context;
    size_t pos = 0;
    int64_t v = 0;
    std::string why;
    if (!EvaluateExpression(expanded, &pos, context, &v, &why)) {
      return Fail(word, "#" + word.text + ": " + why);
    }
    // A whole expression must use up the line. What the evaluator did not take is reported, not
    // ignored.
    if (expanded[pos].type != Token::kEnd) {
      return Fail(word, "#" + word.text + ": unexpected '" + expanded[pos].text + "'");
    }
    *yes = v != 0;
    return true;
  }

  bool Define(const Token& word, const std::vector<Token>& rest) {
    if (rest.empty() || rest[0].type != Token::kIdent) return Fail(word, "#define without a name");
    Macro m;
    size_t i = 1;
    // Only a '(' that touches the name opens parameters: "#define N(x) x" takes an argument, while
    // "#define N (4)" is a plain macro with the body "(4)".
    if (i < rest.size() && IsPunct(rest[i], "(") && !rest[i].space_before) {
      m.function = true;
      ++i;
      for (bool first = true; i < rest.size() && !IsPunct(rest[i], ")"); first = false) {
        if (!first) {
          if (!IsPunct(rest[i], ",")) break;
          ++i;
        }
        if (i < rest.size() && IsPunct(rest[i], "...")) {
          // Nothing may follow "...", so the loop ends here and the next token must be the ')'.
          // For "(a, ...)" params becomes a and __VA_ARGS__.
          m.variadic = true;
          m.params.push_back("__VA_ARGS__");
          ++i;
          break;
        }
        if (i >= rest.size() || rest[i].type != Token::kIdent) break;
        m.params.push_back(rest[i++].text);
      }
      if (i >= rest.size() || !IsPunct(rest[i], ")")) {
        return Fail(word, "#define " + rest[0].text + ": the parameters are not closed");
      }
      ++i;
    }
    // The body may be empty, and is stored unexpanded: macros in it are replaced at each use, with
    // the definitions in force then.
    m.body.assign(rest.begin() + static_cast<ptrdiff_t>(i), rest.end());
    macros_[rest[0].text] = std::move(m);
    return true;
  }

  bool Include(const Token& word, const std::vector<Token>& rest, int depth) {
    if (!rest.empty() && IsPunct(rest[0], "<")) return true;  // the compiler's own
    if (rest.empty() || rest[0].type != Token::kString || rest[0].text.size() < 2) {
      return Fail(word, "#include takes \"name.h\" (an #include <name.h> is skipped)");
    }
    const std::string name = rest[0].text.substr(1, rest[0].text.size() - 2);
    const std::string shown = "#include \"" + name + "\"";
    // The name is joined to the folder as it stands, so a separator or ".." would let it lead
    // elsewhere.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
      return Fail(word, shown + ": only a header in the same folder is read (no '/' or '..')");
    }
    if (in_.folder.empty() || !in_.read) {
      return Fail(word, shown +
                            " needs the layout in a header file; a declaration given "
                            "inline has no folder to look in");
    }
    if (depth >= kMaxIncludeDepth) {
      return Fail(word, shown + " nests more than " + std::to_string(kMaxIncludeDepth) +
                            " headers deep (does a header include itself?)");
    }
    std::string text, why;
    const std::string path = in_.folder + "/" + name;
    if (!in_.read(path, &text, &why)) {
      // The reason names the path; the #include names it already.
      const bool named = why.rfind(path, 0) == 0;
      // A reason such as "dir/x.h: no such header file" loses its path here and reads on from the
      // #include as ": no such header file".
      return Fail(word, shown + (named ? why.substr(path.size()) : ": " + why));
    }
    // The name is listed before the header is read, so its tokens can carry this index and errors
    // in it name the header. A header included twice gets two entries.
    out_->files.push_back(name);
    return File(text, static_cast<int>(out_->files.size() - 1), depth + 1);
  }

  // Appends in[*i], or the expansion of the macro it names (with the
  // arguments that follow), to out; *i goes past what was taken.
  bool Expand(const std::vector<Token>& in, size_t* i, std::vector<Token>* out,
              std::set<std::string>& active, int depth) {
    // The count runs over the whole source and takes in plain tokens and arguments too. A macro
    // that doubles through 20 levels needs 2^21 - 1 = 2097151 calls by itself, just within the
    // limit; 21 levels go past it.
    if (++made_ > kMaxTokens) return Fail(in[*i], "the macros grow past any header");
    Token t = in[(*i)++];
    auto it = t.type == Token::kIdent && !t.no_expand ? macros_.find(t.text) : macros_.end();
    if (it == macros_.end()) {
      out->push_back(t);
      return true;
    }
    // The mark stays on the token when it is copied. With "#define X X + 1", X gives "X + 1", and
    // that inner X is left alone even if it passes through another macro later.
    if (active.count(t.text) > 0) {
      t.no_expand = true;  // C replaces a macro's name within itself once
      out->push_back(t);
      return true;
    }
    if (depth > kMaxExpansionDepth) return Fail(t, "macros nested too deep at '" + t.text + "'");
    const Macro& m = it->second;  // no directive runs while a line is replaced
    std::vector<std::vector<Token>> args;
    if (m.function) {
      if (Boundary(in[*i]) || !IsPunct(in[*i], "(")) {
        out->push_back(t);  // the name alone is no call
        return true;
      }
      if (!Arguments(in, i, m, &args, t)) return false;
    }
    // The body with each parameter replaced, at the place of the call.
    std::vector<Token> body;
    for (size_t b = 0; b < m.body.size(); ++b) {
      const Token& x = m.body[b];
      const int p = Param(m, x);
      // # takes the argument as written, without replacing macros in it. The ++b in the lookup
      // also steps over the parameter's name.
      if (m.function && IsPunct(x, "#") && b + 1 < m.body.size() && Param(m, m.body[b + 1]) >= 0) {
        Token s = t;
        s.type = Token::kString;
        s.text = "\"" + Spelling(args[static_cast<size_t>(Param(m, m.body[++b]))]) + "\"";
        body.push_back(s);
        continue;
      }
      // An argument next to ## goes in as written; elsewhere its macros are replaced first. With N
      // as 3, "a##b" called with x and N gives xN, not x3.
      const bool pasted = (b + 1 < m.body.size() && IsPunct(m.body[b + 1], "##")) ||
                          (b > 0 && IsPunct(m.body[b - 1], "##"));
      if (p >= 0) {
        const std::vector<Token>& arg = args[static_cast<size_t>(p)];
        if (pasted) {
          body.insert(body.end(), arg.begin(), arg.end());
          continue;
        }
        std::vector<Token> arg_in = arg;
        // The added end token keeps a macro name at the end of an argument from taking its own
        // arguments from beyond it.
        arg_in.push_back(Token{});
        for (size_t a = 0; a < arg.size();) {
          if (!Expand(arg_in, &a, &body, active, depth + 1)) return false;
        }
        continue;
      }
      body.push_back(x);
    }
    // Joining comes after the parameters are filled in and before the body is read again, so a
    // name made by ## can itself be a macro.
    if (!Paste(&body, t)) return false;
    // The tokens take the place of the call, so an error points at the text the user wrote.
    // Clearing line_start keeps a '#' from a body from counting as a directive.
    for (Token& x : body) {
      x.line = t.line;
      x.file = t.file;
      x.line_start = false;
    }
    if (!body.empty()) body.front().space_before = t.space_before;
    body.push_back(Token{});
    // The name becomes active only after its arguments were expanded, so a macro may be called
    // within its own argument: with "#define D(x) x+x", D(D(1)) gives 1+1+1+1.
    active.insert(t.text);
    for (size_t b = 0; b + 1 < body.size();) {
      if (!Expand(body, &b, out, active, depth + 1)) return false;
    }
    // The set is shared by the whole recursion, so the name is taken out again for the next call
    // beside this one to be replaced.
    active.erase(t.text);
    return true;
  }

  // Gives the position of the parameter that x names, or -1; a macro without a parameter list has
  // none.
  static int Param(const Macro& m, const Token& x) {
    if (!m.function || x.type != Token::kIdent) return -1;
    for (size_t p = 0; p < m.params.size(); ++p) {
      if (m.params[p] == x.text) return static_cast<int>(p);
    }
    return -1;
  }

  bool Arguments(const std::vector<Token>& in, size_t* i, const Macro& m,
                 std::vector<std::vector<Token>>* args, const Token& call) {
    ++*i;  // the '('
    args->emplace_back();
    int nest = 0;
    for (;; ++*i) {
      const Token& a = in[*i];
      if (Boundary(a)) return Fail(call, "the arguments of " + call.text + " are not closed");
      if (IsPunct(a, "(")) ++nest;
      // nest counts parentheses opened inside the arguments. In F((a,b),c) the first ')' lowers it
      // from 1 to 0 and is kept, and the last one finds 0 and ends the call, so the arguments are
      // "(a,b)" and "c".
      if (IsPunct(a, ")") && nest-- == 0) break;
      // When the last parameter of a variadic macro is being filled, commas no longer split but
      // stay in its text.
      if (IsPunct(a, ",") && nest == 0 && !(m.variadic && args->size() == m.params.size())) {
        args->emplace_back();
        continue;
      }
      args->back().push_back(a);
    }
    ++*i;
    // "F()" is read as one empty argument. That is right for a macro of one parameter, but one of
    // none must get no arguments.
    if (args->size() == 1 && args->front().empty() && m.params.empty()) args->clear();
    // A variadic call may leave out the rest: with parameters a and "...", P(1) has one argument
    // and gets an empty second.
    if (m.variadic && args->size() + 1 == m.params.size()) args->emplace_back();
    if (args->size() != m.params.size()) {
      return Fail(call, call.text + " takes " + std::to_string(m.params.size()) +
                            " arguments; it is given " + std::to_string(args->size()));
    }
    return true;
  }

  // Joins the tokens on each side of ## into one.
  bool Paste(std::vector<Token>* body, const Token& call) {
    for (size_t b = 0; b < body->size(); ++b) {
      if (!IsPunct((*body)[b], "##")) continue;
      if (b == 0 || b + 1 >= body->size()) {
        return Fail(call, "## at an end of macro " + call.text);
      }
      const std::string text = (*body)[b - 1].text + (*body)[b + 1].text;
      std::vector<Token> one = Lex(text, call.file);
      // Two tokens means one real token and the end token. Pasting x and 1 gives x1, while + and x
      // stay two tokens and are refused.
      if (one.size() != 2) return Fail(call, "## in " + call.text + " makes '" + text + "'");
      Token joined = (*body)[b - 1];
      joined.type = one[0].type;
      joined.text = one[0].text;
      (*body)[b - 1] = joined;
      body->erase(body->begin() + static_cast<ptrdiff_t>(b),
                  body->begin() + static_cast<ptrdiff_t>(b) + 2);
      // The loop's ++b then lands on the token after the joined one, so a chain works: a ## b ## c
      // becomes ab ## c, then abc.
      --b;
    }
    return true;
  }

  // Held by reference, so the input must outlive this object, as it does in Preprocess.
  const PreprocessInput& in_;
  Preprocessed* out_;
  // Shared by all files: what a header defines stays defined in the file that includes it.
  std::map<std::string, Macro> macros_;
  std::vector<Conditional> conditionals_;
  std::string error_;
  int last_line_ = 1;
  size_t made_ = 0;  // tokens Expand has handled
};

}  // namespace

std::string Where(const Preprocessed& p, const Token& t) {
  const std::string& file =
      static_cast<size_t>(t.file) < p.files.size() ? p.files[static_cast<size_t>(t.file)] : "";
  return (file.empty() ? "" : file + " ") + "line " + std::to_string(t.line);
}

bool ValidDefine(const std::string& define) {
  // Without '=' find gives npos, so the whole text is the name. "=3", "1A" and "A B" are refused;
  // what follows the first '=' is not checked here.
  const std::string name = define.substr(0, define.find('='));
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

bool Preprocess(const PreprocessInput& input, Preprocessed* out, std::string* error) {
  // A new object for each call, so no macro or open #if carries over from an earlier one.
  Preprocessor p(input, out);
  return p.Run(error);
}

}  // namespace tolvex_cli
