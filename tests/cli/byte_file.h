// Data files made byte by byte for the tests of the check and the tool, on
// the shared test image (tests/support/file_image.h): a header with the
// given counts and entries, each data slot filled with its own slot number,
// so that any fault can be set up one field at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/file_image.h"
#include "format/format.h"

namespace cli_test {

using Bytes = std::vector<uint8_t>;

struct Made {
  int32_t size_reg = 3;
  int32_t live = 0;  // NRegistros
  std::vector<BTree> entries;
};

// The shared image of a file with these entries, each data slot then
// filled with its own slot number.
inline Bytes MakeFile(const Made& m) {
  Bytes b = tolvex_test::FileImage(m.size_reg, m.live, m.entries);
  for (size_t k = 0; k < m.entries.size(); ++k) {
    std::memset(b.data() + tolvex::DataOffset(static_cast<int64_t>(k), m.size_reg),
                static_cast<int>(k), static_cast<size_t>(m.size_reg));
  }
  return b;
}

inline void SetInt32(Bytes& b, size_t off, int32_t v) { tolvex::PutInt32(b.data() + off, v); }

// Three live records in slots 2, 0, 4, and a free stack naming 1 then 3.
inline Made SoundMade() { return {3, 3, {{' ', 2}, {' ', 0}, {' ', 4}, {'*', 1}, {'*', 3}}}; }

}  // namespace cli_test
