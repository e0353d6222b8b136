// Builds the bytes of a data file in a chosen state, sound or not, for
// tests, benchmarks and fuzz targets: the format's header with the counts
// and record size given, one slot per index entry, and the entries' and
// records' bytes put in place. Everything is encoded field by field, as the
// engine writes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/format.h"
#include "tolvex/tolvex.h"

namespace tolvex_test {

using Bytes = std::vector<uint8_t>;

inline BTree Live(int32_t slot) { return {tolvex::kLiveCode, slot}; }
inline BTree Free(int32_t slot) { return {tolvex::kFreeCode, slot}; }

// `live` live entries, then `free_slots` free ones, entry k naming slot k.
inline std::vector<BTree> InOrder(int32_t live, int32_t free_slots) {
  std::vector<BTree> entries;
  for (int32_t k = 0; k < live + free_slots; ++k) entries.push_back(k < live ? Live(k) : Free(k));
  return entries;
}

// The header a new file of records of `size` bytes starts with, with the
// program's header `program` and the counts given.
inline Header FormatHeader(int32_t size, int32_t live, int32_t total,
                           const YourHeader& program = {}) {
  Header h{};
  std::memcpy(h.NBD, tolvex::kSignature, sizeof h.NBD);
  h.Eof_Code = tolvex::kEofCode;
  h.VerHi = tolvex::kFormatVerHi;
  h.VerLow = tolvex::kFormatVerLow;
  h.MyHeader = program;
  h.NRegistros = live;
  h.NRegTotal = total;
  h.SizeReg = size;
  return h;
}

inline void PutEntry(Bytes* b, int32_t size, int64_t k, const BTree& e) {
  tolvex::EncodeEntry(e, b->data() + tolvex::EntryOffset(k, size));
}
inline void PutData(Bytes* b, int32_t size, int64_t slot, const void* data) {
  if (size <= 0) return;  // a record size of 0 has no bytes (and maybe no buffer)
  std::memcpy(b->data() + tolvex::DataOffset(slot, size), data, static_cast<size_t>(size));
}

// A file of records of `size` bytes whose header counts `live` live records
// and one slot per entry of `entries`; every record byte is `fill`.
inline Bytes FileImage(int32_t size, int32_t live, const std::vector<BTree>& entries,
                       uint8_t fill = 0, const YourHeader& program = {}) {
  const auto total = static_cast<int32_t>(entries.size());
  Bytes b(static_cast<size_t>(tolvex::FileLength(total, size)), fill);
  tolvex::EncodeHeader(FormatHeader(size, live, total, program), b.data());
  for (int32_t k = 0; k < total; ++k) PutEntry(&b, size, k, entries[static_cast<size_t>(k)]);
  return b;
}

}  // namespace tolvex_test
