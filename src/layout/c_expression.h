// C's integer constant expressions, for #if lines and array sizes: the
// operators of C with their precedence, ?:, numbers and character constants
// as C writes them. What a name means is the caller's: 0 in #if (after its
// macros were replaced), a #define's value in an array size; `sizeof` is the
// caller's too. Arithmetic is 64-bit and wraps, never undefined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "c_tokens.h"

namespace tolvex_cli {

class ExpressionContext {
 public:
  virtual ~ExpressionContext() = default;
  // The value of name `t`; false with the reason.
  virtual bool Name(const Token& t, int64_t* v, std::string* error) = 0;
  // `sizeof`'s operand, from tokens[*pos] on (past it when done).
  virtual bool Sizeof(const std::vector<Token>& tokens, size_t* pos, int64_t* v,
                      std::string* error) = 0;
};

// Evaluates the expression at tokens[*pos], leaving *pos at the first token
// after it. On failure, *pos is at the token the reason is about.
bool EvaluateExpression(const std::vector<Token>& tokens, size_t* pos, ExpressionContext& context,
                        int64_t* v, std::string* error);

// An integer literal (decimal, octal, hex, with u/l suffixes); false when
// it is none or does not fit 64 bits.
bool ParseIntegerLiteral(const std::string& text, int64_t* v);

}  // namespace tolvex_cli
