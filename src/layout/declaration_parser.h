// The parser of C declarations behind record layouts, over the tokens the
// preprocessor left (preprocess.h).
//
// It reads what old programs' headers hold around a record: prototypes,
// function definitions (K&R ones too) and other declarations (skipped),
// `struct` and `typedef struct` definitions, nested structs (named or not,
// defined in place or before), typedefs of scalars, arrays, structs and
// pointers, arrays, `sizeof` of a type or a member, and the words of the DOS
// compilers (near, far, huge, cdecl, pascal). A pointer member is stored as
// the old program's address, 2 bytes near and 4 far or huge (the default by
// the memory model): it is read as raw bytes of that size, with a note.
// What has no sure layout (bit-fields, unions, long double, long long) is
// refused with its line.
#pragma once

#include <string>

#include "layout.h"
#include "preprocess.h"

namespace tolvex_cli {

bool ParseTokens(const Preprocessed& source, const LayoutOptions& options, Layout* out,
                 std::string* error);

}  // namespace tolvex_cli
