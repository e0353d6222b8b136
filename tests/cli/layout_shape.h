// A layout written as one line, so a table of cases shows what each
// declaration becomes: "size: name@offset kind size[xcount] [pad] ...", or
// "! error" when it is refused.
#pragma once

#include <string>

#include "layout.h"

namespace tolvex_test {

inline std::string Shape(const std::string& decl, const tolvex_cli::LayoutOptions& o = {}) {
  tolvex_cli::Layout l;
  std::string error;
  if (!tolvex_cli::ParseDeclaration(decl, o, &l, &error)) return "! " + error;
  static const char* kKinds[] = {"text", "bytes", "int", "uint", "float"};
  std::string s = std::to_string(l.size) + ":";
  for (const auto& m : l.members) {
    s += " " + m.name + "@" + std::to_string(m.offset) + " " + kKinds[static_cast<int>(m.kind)] +
         std::to_string(m.size) + (m.array ? "x" + std::to_string(m.count) : "") +
         (m.padding ? " pad" : "");
  }
  return s;
}

}  // namespace tolvex_test
