// The C preprocessor as far as record headers need it: #define and #undef
// (object-like and function-like macros, replaced in the text), the
// conditionals #if, #ifdef, #ifndef, #elif, #else and #endif evaluated as C
// does (a name no macro defines is 0 in #if, `defined NAME` and
// `defined(NAME)` say whether one does), #error in a branch taken, and
// #include "name.h" of a header in the same folder, at most 8 deep. An
// #include <...> of the compiler's own headers is skipped, as are #pragma,
// #line and other directives (a #pragma pack with a note).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "c_tokens.h"

namespace tolvex_cli {

// Reads the header at `path` into `text`; false with the reason.
using HeaderReader =
    std::function<bool(const std::string& path, std::string* text, std::string* error)>;

struct PreprocessInput {
  std::string_view source;
  // The folder an #include "name.h" is looked for in; empty when the source
  // is no file (an inline declaration), and then #include is refused.
  std::string folder;
  // Macros defined before the first line: "NAME" (as 1) or "NAME=VALUE".
  std::vector<std::string> defines;
  HeaderReader read;
};

struct Preprocessed {
  std::vector<Token> tokens;       // the text after the directives, macros replaced
  std::vector<std::string> files;  // by Token::file: "" for the source, then each header
  std::vector<std::string> notes;  // what the layout should say it left aside (#pragma pack)
};

// False with the reason, "line 3: ..." or "defs.h line 3: ...".
bool Preprocess(const PreprocessInput& input, Preprocessed* out, std::string* error);

// Where token t is, for a message: "line 3" or "defs.h line 3".
std::string Where(const Preprocessed& p, const Token& t);

// Whether `define` is NAME or NAME=VALUE with NAME a C name.
bool ValidDefine(const std::string& define);

}  // namespace tolvex_cli
