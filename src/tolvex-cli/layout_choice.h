// Which layout a command reads a file with: --layout when given; else the
// layout saved beside the file by 'tolvex layout FILE --save' (FILE-layout.h);
// else dummy for the console program's own files, and one column of raw
// bytes for any other.
#pragma once

#include <string>
#include <string_view>

#include "layout.h"
#include "layout_file.h"
#include "option_set.h"
#include "tolvex/tolvex.h"

namespace tolvex_cli {

// The options that choose a layout: --layout, --struct, --int, --align.
struct LayoutArgs {
  std::string layout;  // "" (none given), "dummy", a declaration or a header path
  LayoutOptions options;
  void Declare(OptionSet& set);
};

// What the help of a command that takes LayoutArgs says of them.
extern const std::string_view kLayoutHelp;

// Whether a layout for `file` is given or saved, so it is no guess.
bool LayoutKnown(const LayoutArgs& a, const std::string& file);

// The layout for the options, the file and its header (null when there is
// none, or its record size is broken). `note` says which was taken when it
// was not asked for by --layout, and what the declaration's reader noted
// (one line each). False with the reason.
bool LayoutFor(const LayoutArgs& a, const std::string& file, const Header* h, Layout* layout,
               std::string* error, std::string* note);

// "tolvex: FILE holds records of N bytes; layout L has M", a line.
std::string SizeMismatch(const std::string& file, int32_t file_size, const Layout& l);

// Whether the file's header is the console program's own.
bool IsDummyFile(const Header& h);

}  // namespace tolvex_cli
