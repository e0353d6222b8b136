// Shared helpers for the engine's tests: the scratch folder, raw file bytes,
// the header fields and entries read straight from those bytes, and a check of
// the file invariants that trusts nothing but the bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/scratch.h"
#include "format/format.h"
#include "inspect/check.h"
#include "tolvex/tolvex.h"

namespace tolvex_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A record of `size` bytes holding "rec<j>" (cut to the size), zeros after.
inline Bytes NumberedRecord(int32_t size, int32_t j) {
  Bytes r(static_cast<size_t>(size), 0);
  const std::string s = "rec" + std::to_string(j);
  std::memcpy(r.data(), s.data(), std::min(s.size(), r.size()));
  return r;
}

inline int32_t Int32At(const Bytes& b, size_t off) { return tolvex::GetInt32(b.data() + off); }
inline int32_t NRegistrosOf(const Bytes& b) { return Int32At(b, tolvex::kOffNRegistros); }
inline int32_t NRegTotalOf(const Bytes& b) { return Int32At(b, tolvex::kOffNRegTotal); }
inline int32_t SizeRegOf(const Bytes& b) { return Int32At(b, tolvex::kOffSizeReg); }

inline BTree EntryOf(const Bytes& b, int64_t k) {
  return tolvex::DecodeEntry(b.data() + tolvex::EntryOffset(k, SizeRegOf(b)));
}
inline Bytes DataOf(const Bytes& b, int64_t slot) {
  int64_t off = tolvex::DataOffset(slot, SizeRegOf(b));
  return Bytes(b.begin() + off, b.begin() + off + SizeRegOf(b));
}

// Checks the file invariants (counts, codes, every slot named exactly once,
// file length) on raw bytes; returns "" for a sound file, else the first fault.
inline std::string InvariantFault(const Bytes& b) {
  const tolvex::CheckReport r = tolvex::CheckBytes(b);
  if (!r.readable) return "unreadable";
  if (r.violations.empty()) return "";
  const tolvex::Violation& v = r.violations.front();
  return v.entry < 0 ? v.what : "entry " + std::to_string(v.entry) + ": " + v.what;
}

// The records in logical order, read from the raw bytes.
inline std::vector<Bytes> LogicalRecords(const Bytes& b) {
  std::vector<Bytes> out;
  for (int32_t k = 0; k < NRegistrosOf(b); ++k) out.push_back(DataOf(b, EntryOf(b, k).pos));
  return out;
}

}  // namespace tolvex_test
