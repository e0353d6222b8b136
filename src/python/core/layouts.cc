/*
 * Turns the tool's layout choice into one the bindings can use: a failure becomes a ValueError,
 * and a layout is returned only when its record size agrees with the header's, if there is a
 * header.
 */
#include "layouts.h"

#include <pybind11/pybind11.h>

#include "layout_choice.h"

namespace tolvex_python {

tolvex_cli::Layout LayoutForFile(const std::string& path, const std::optional<std::string>& given,
                                 const tolvex_cli::LayoutOptions& options, const Header* header) {
  const tolvex_cli::LayoutArgs args{given.value_or(""), options};
  tolvex_cli::Layout layout;
  std::string error, note;
  if (!tolvex_cli::LayoutFor(args, path, header, &layout, &error, &note)) {
    throw pybind11::value_error(path + ": " + error);
  }
  if (header && layout.size != header->SizeReg) {
    // Trailing line ends are dropped to suit an exception's message.
    std::string why = tolvex_cli::SizeMismatch(path, header->SizeReg, layout);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw pybind11::value_error(why);
  }
  return layout;
}

}  // namespace tolvex_python
