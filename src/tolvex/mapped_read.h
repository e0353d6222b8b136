// The short path of reading one record by logical position from a file's
// view of its bytes (its mapping): the entry, the checks every read makes,
// one copy, the fault flag. LeeReg and the sort both take it, inline: the
// fewer instructions a read takes, the more of the misses of neighbouring
// reads the processor overlaps.
//
// A fault behind the view (SIGBUS turned into the view's flag) part-way
// through the copy leaves `buf` half-filled: it must be a buffer of the
// engine's own, and the read is reported failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "slot_file.h"
#include "tolvex.h"

namespace tolvex {

// The entry must be live and name a slot the header counts; anything else is
// a damaged index, refused before any record byte moves.
inline bool Usable(const BTree& entry, int32_t total) {
  return entry.code == kLiveCode && entry.pos >= 0 && entry.pos < total;
}

// A record's bytes, in moves of fixed size the compiler keeps in registers
// for the common small records (a call to memcpy with a size known only at
// run time is much of a short read's path). The two never overlap.
inline void CopyRecord(unsigned char* to, const unsigned char* from, size_t n) {
  if (n >= 32 && n <= 64) {
    std::memcpy(to, from, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n > 64 && n <= 128) {
    std::memcpy(to, from, 32);
    std::memcpy(to + 32, from + 32, 32);
    std::memcpy(to + n - 64, from + n - 64, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else {
    std::memcpy(to, from, n);
  }
}

// Starts fetching the cache lines of the `size` bytes at `p` (a record:
// its first line and, beyond 64 bytes, the lines up to its last, at most
// four in all), for a read (`write` 0) or a write (1) soon.
template <int write = 0>
inline void PrefetchRecord(const unsigned char* p, int32_t size) {
  constexpr int32_t kLine = 64;
  const int32_t last = size - 1;
  __builtin_prefetch(p, write);
  for (int32_t at = kLine; at < last && at < 3 * kLine; at += kLine)
    __builtin_prefetch(p + at, write);
  if (last >= kLine) __builtin_prefetch(p + last, write);
}

enum class MappedRead {
  kDone,      // the record is in buf
  kRefused,   // the entry is not usable (code 4)
  kFault,     // a fault struck (code 8)
  kLongPath,  // not in the view: read it through the file's calls
};

// The record at `pos` of a file with `live` records in `total` slots of
// `size` bytes, into `buf`.
inline MappedRead ReadInView(SlotFile& f, int32_t pos, int32_t live, int32_t total, int32_t size,
                             unsigned char* buf) {
  const FileView& view = f.view();
  const int64_t at = EntryOffset(pos, size);
  if (view.data == nullptr || pos < 0 || pos >= live || at + kEntrySize > view.length) {
    return MappedRead::kLongPath;
  }
  const BTree entry = DecodeEntry(view.data + at);
  if (!Usable(entry, total)) return f.ViewHeld() ? MappedRead::kRefused : MappedRead::kFault;
  const int64_t data = DataOffset(entry.pos, size);
  if (data + size > view.length) return MappedRead::kLongPath;
  CopyRecord(buf, view.data + data, static_cast<size_t>(size));
  return f.ViewHeld() ? MappedRead::kDone : MappedRead::kFault;
}

}  // namespace tolvex

// The short path's outcome as a read's: 0, or 1 with code 4 (the entry
// refused, the current record moved to `pos` as a read moves it) or 8 (a
// fault, the current record as it was); -1 for the long path. The caller
// has made sure a file is in use and nothing is left to undo.
inline int Tolvex::ReadShort(unsigned char* buf, int32_t pos) {
  switch (tolvex::ReadInView(*file_, pos, TolvexHeader.NRegistros, TolvexHeader.NRegTotal,
                             TolvexHeader.SizeReg, buf)) {
    case tolvex::MappedRead::kDone:
      NRegActual = pos;
      return 0;
    case tolvex::MappedRead::kRefused:
      NRegActual = pos;
      return Fail(kTolvexBadPosition);
    case tolvex::MappedRead::kFault:
      return Fail(kTolvexIoError);
    case tolvex::MappedRead::kLongPath:
      break;
  }
  return -1;
}
