// The lexer behind layouts: enough of C's tokens for declarations and for
// the preprocessor's directives and expressions.
#include "c_tokens.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace tolvex_cli {
namespace {

// The casts keep bytes above 0x7F from reaching the ctype functions as negative values, which is
// undefined.
bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Operators of more than one character, longest first.
constexpr std::string_view kLongPunct[] = {
    "...", "<<=", ">>=", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "->", "++", "--", "##"};

}  // namespace

// Walks the source once. `line_start` and `space` collect what lies between two tokens, and `emit`
// stamps them on the next token and clears them.
std::vector<Token> Lex(std::string_view src, int file) {
  std::vector<Token> out;
  int line = 1;
  bool line_start = true;
  bool space = false;
  size_t i = 0;
  auto emit = [&](Token::Type type, std::string text) {
    out.push_back(Token{type, std::move(text), line, file, line_start, space, false});
    line_start = false;
    space = false;
  };
  while (i < src.size()) {
    const char c = src[i];
    if (c == '\\' && i + 1 < src.size() && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
      // A continued line ends in LF, CR LF or CR: CR LF takes three characters with the backslash,
      // the others two. `line_start` stays as it is, so a directive runs on into the next line.
      i += src[i + 1] == '\r' && i + 2 < src.size() && src[i + 2] == '\n' ? 3 : 2;
      ++line;
      continue;
    }
    if (c == '\n') {
      ++line;
      line_start = true;
      space = true;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      ++i;
      continue;
    }
    // Stops before the line break, so the branch above still counts the line and marks its start.
    if (src.substr(i, 2) == "//") {
      while (i < src.size() && src[i] != '\n') ++i;
      continue;
    }
    if (src.substr(i, 2) == "/*") {
      // A comment is one space: a directive goes on past its line breaks.
      const size_t end = src.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? src.size() : end + 2;
      // Line breaks inside the comment are counted so that later tokens report their true line.
      line += static_cast<int>(std::count(src.begin() + static_cast<ptrdiff_t>(i),
                                          src.begin() + static_cast<ptrdiff_t>(stop), '\n'));
      i = stop;
      space = true;
      continue;
    }
    if (IdentStart(c)) {
      size_t j = i;
      while (j < src.size() && IdentChar(src[j])) ++j;
      emit(Token::kIdent, std::string(src.substr(i, j - i)));
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < src.size() &&
                std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      // Takes letters and dots along with digits, so "0x1F", "10UL" and "1.5" are each one token.
      // Whether it is a valid number is decided by whoever reads it.
      size_t j = i;
      while (j < src.size() && (IdentChar(src[j]) || src[j] == '.')) ++j;
      emit(Token::kNumber, std::string(src.substr(i, j - i)));
      i = j;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      // A backslash skips two characters and can carry `j` past the end of the source; the minimum
      // brings it back.
      const size_t stop = std::min(j + 1, src.size());
      emit(c == '"' ? Token::kString : Token::kChar, std::string(src.substr(i, stop - i)));
      i = stop;
    } else {
      size_t n = 1;
      // The first match wins, so "<<=" must stand before "<<" and "<=". With no match the token is
      // the single character.
      for (std::string_view p : kLongPunct) {
        if (src.substr(i, p.size()) == p) {
          n = p.size();
          break;
        }
      }
      emit(Token::kPunct, std::string(src.substr(i, n)));
      i += n;
    }
  }
  // Marked as starting a line, so a directive on the last line ends here even without a final line
  // break.
  out.push_back(Token{Token::kEnd, "", line, file, true, true, false});
  return out;
}

}  // namespace tolvex_cli
