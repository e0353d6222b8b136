// Data files made byte by byte for the tests of the check and the tool: a
// header with the given counts and entries, each data slot filled with its
// own slot number, so that any fault can be set up one field at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "format.h"

namespace cli_test {

using Bytes = std::vector<uint8_t>;

struct Made {
  int32_t size_reg = 3;
  int32_t live = 0;  // NRegistros
  std::vector<BTree> entries;
};

inline Bytes MakeFile(const Made& m) {
  Header h{};
  std::memcpy(h.NBD, tolvex::kSignature, sizeof h.NBD);
  h.Eof_Code = tolvex::kEofCode;
  h.VerHi = tolvex::kFormatVerHi;
  h.NRegistros = m.live;
  h.NRegTotal = static_cast<int32_t>(m.entries.size());
  h.SizeReg = m.size_reg;
  Bytes b(static_cast<size_t>(tolvex::FileLength(h.NRegTotal, m.size_reg)), 0);
  tolvex::EncodeHeader(h, b.data());
  for (size_t k = 0; k < m.entries.size(); ++k) {
    uint8_t* slot = b.data() + tolvex::EntryOffset(static_cast<int64_t>(k), m.size_reg);
    tolvex::EncodeEntry(m.entries[k], slot);
    std::memset(slot + tolvex::kEntrySize, static_cast<int>(k), static_cast<size_t>(m.size_reg));
  }
  return b;
}

inline void SetInt32(Bytes& b, size_t off, int32_t v) { tolvex::PutInt32(b.data() + off, v); }

// Three live records in slots 2, 0, 4, and a free stack naming 1 then 3.
inline Made SoundMade() { return {3, 3, {{' ', 2}, {' ', 0}, {' ', 4}, {'*', 1}, {'*', 3}}}; }

}  // namespace cli_test
