#include "layouts.h"

#include <pybind11/pybind11.h>

#include "layout_choice.h"

namespace tolvex_python {

tolvex_cli::Layout LayoutForFile(const std::string& path, const std::optional<std::string>& given,
                                 const tolvex_cli::LayoutOptions& options, const Header* header) {
  tolvex_cli::Options o;
  o.file = path;
  o.layout = given.value_or("");
  o.layout_options = options;
  tolvex_cli::Layout layout;
  std::string error, note;
  if (!tolvex_cli::LayoutFor(o, header, &layout, &error, &note)) {
    throw pybind11::value_error(path + ": " + error);
  }
  if (header && layout.size != header->SizeReg) {
    throw pybind11::value_error(path + " holds records of " + std::to_string(header->SizeReg) +
                                " bytes; layout " + layout.name + " has " +
                                std::to_string(layout.size));
  }
  return layout;
}

}  // namespace tolvex_python
