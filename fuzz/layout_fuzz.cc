// Fuzz target: arbitrary text as a record declaration, as a header file or
// a table's layout= brings it.
//
// Input: byte 0 gives the options (bit 0: int is 32 bits; bits 1-2: the
// largest alignment, 1, 2 or 4); the rest is the declaration.
//
// What must hold for every input: no crash, no sanitizer report, no hang; a
// refusal says why; a layout that is taken has a size of 1 or more, every
// member and every column inside the record and every column inside its
// member; and its Declaration() reads back, under the default options, to
// the same size, the same columns (name, kind, offset, size) and the same
// declaration.
#include <cstdint>
#include <string>
#include <string_view>

#include "layout.h"
#include "require.h"

namespace {

bool SameColumns(const tolvex_cli::Layout& a, const tolvex_cli::Layout& b) {
  if (a.size != b.size || a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const tolvex_cli::Column &x = a.columns[i], &y = b.columns[i];
    if (x.name != y.name || x.kind != y.kind || x.offset != y.offset || x.size != y.size) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  tolvex_cli::LayoutOptions options;
  options.int_bits = (data[0] & 1) ? 32 : 16;
  const int align = (data[0] >> 1) & 3;
  options.align = align == 0 ? 1 : align == 1 ? 2 : 4;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  tolvex_cli::Layout layout;
  std::string error;
  if (!tolvex_cli::ParseDeclaration(source, options, &layout, &error)) {
    REQUIRE(!error.empty());
    return 0;
  }
  REQUIRE(layout.size >= 1);
  for (const tolvex_cli::Member& m : layout.members) {
    REQUIRE(m.offset >= 0 && m.size >= 1 && m.count >= 1);
    REQUIRE(int64_t{m.offset} + int64_t{m.size} * m.count <= layout.size);
  }
  for (const tolvex_cli::Column& c : layout.columns) {
    REQUIRE(c.offset >= 0 && c.size >= 1 && c.offset + c.size <= layout.size);
    REQUIRE(c.member >= 0 && static_cast<size_t>(c.member) < layout.members.size());
    const tolvex_cli::Member& m = layout.members[static_cast<size_t>(c.member)];
    REQUIRE(c.offset >= m.offset && c.offset + c.size <= m.offset + m.size * m.count);
  }
  // Written out in explicit widths with its padding, it reads back the same
  // under the default options, whichever options it was read with.
  const std::string declaration = layout.Declaration();
  tolvex_cli::Layout again;
  REQUIRE(tolvex_cli::ParseDeclaration(declaration, {}, &again, &error));
  REQUIRE(SameColumns(layout, again));
  REQUIRE(again.Declaration() == declaration);
  return 0;
}
