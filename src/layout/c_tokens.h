// The tokens of C source as the layout reader sees them: comments gone,
// continued lines joined, each token with the file and line it came from and
// whether it begins a line (so a directive's end is where the next line
// begins).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex_cli {

struct Token {
  enum Type { kIdent, kNumber, kPunct, kString, kChar, kEnd } type = kEnd;
  std::string text;
  int line = 0;
  int file = 0;               // index into the names of the files read
  bool line_start = false;    // the first token of its logical line
  bool space_before = false;  // blank or comment before it (`F (x)` is no macro call)
  bool no_expand = false;     // a macro's name inside its own expansion
};

// The tokens of `src`, ending with one kEnd token.
std::vector<Token> Lex(std::string_view src, int file);

}  // namespace tolvex_cli
