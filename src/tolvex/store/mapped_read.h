// The short path of reading one record by logical position from a file's
// view of its bytes (its mapping): the entry, the checks every read makes,
// one copy, the fault flag. LeeReg and the sort both take it, inline: the
// fewer instructions a read takes, the more of the misses of neighbouring
// reads the processor overlaps.
//
// A fault behind the view (SIGBUS turned into the view's flag) part-way
// through the copy is reported as a failed read, and never leaves the
// buffer the record was for half-filled: the record is loaded whole first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/format.h"
#include "store/slot_file.h"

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

// Moves a record of 32 to 128 bytes from `from` to `to` through registers:
// every byte is loaded before `held` is asked whether a fault struck and
// before any byte is stored, so on a fault (false) `to` is untouched. The
// empty asm makes the compiler finish the loads first; the loads themselves
// cannot complete out of order with a fault, which is taken at its
// instruction. The asm names the registers by their constraint, "x" on
// x86 and "w" on 64-bit ARM; elsewhere records take the engine's buffer.
#if defined(__x86_64__) || defined(__i386__)
#define TOLVEX_VECTOR_REGISTER "+x"
#elif defined(__aarch64__)
#define TOLVEX_VECTOR_REGISTER "+w"
#endif
#ifdef TOLVEX_VECTOR_REGISTER
constexpr bool kMoveInRegisters = true;
template <class Held>
inline bool MoveRecord(unsigned char* to, const unsigned char* from, size_t n, Held&& held) {
  using Chunk = unsigned char __attribute__((vector_size(16)));
  Chunk c0, c1, c2, c3, c4 = {}, c5 = {}, c6 = {}, c7 = {};
  // Four pieces cover 32 to 64 bytes, eight 65 to 128; the last ones end at
  // the record's end, overlapping the first where the size is not a
  // multiple of 16 or 32.
  const size_t half = n <= 64 ? 32 : 64;
  std::memcpy(&c0, from, 16);
  std::memcpy(&c1, from + 16, 16);
  std::memcpy(&c2, from + n - half, 16);
  std::memcpy(&c3, from + n - half + 16, 16);
  if (half == 64) {
    std::memcpy(&c4, from + 32, 16);
    std::memcpy(&c5, from + 48, 16);
    std::memcpy(&c6, from + n - 32, 16);
    std::memcpy(&c7, from + n - 16, 16);
    asm volatile(""
                 : TOLVEX_VECTOR_REGISTER(c0), TOLVEX_VECTOR_REGISTER(c1),
                   TOLVEX_VECTOR_REGISTER(c2), TOLVEX_VECTOR_REGISTER(c3),
                   TOLVEX_VECTOR_REGISTER(c4), TOLVEX_VECTOR_REGISTER(c5),
                   TOLVEX_VECTOR_REGISTER(c6), TOLVEX_VECTOR_REGISTER(c7)
                 :
                 : "memory");
  } else {
    asm volatile(""
                 : TOLVEX_VECTOR_REGISTER(c0), TOLVEX_VECTOR_REGISTER(c1),
                   TOLVEX_VECTOR_REGISTER(c2), TOLVEX_VECTOR_REGISTER(c3)
                 :
                 : "memory");
  }
  if (!held()) return false;
  std::memcpy(to, &c0, 16);
  std::memcpy(to + 16, &c1, 16);
  std::memcpy(to + n - half, &c2, 16);
  std::memcpy(to + n - half + 16, &c3, 16);
  if (half == 64) {
    std::memcpy(to + 32, &c4, 16);
    std::memcpy(to + 48, &c5, 16);
    std::memcpy(to + n - 32, &c6, 16);
    std::memcpy(to + n - 16, &c7, 16);
  }
  return true;
}
#else
constexpr bool kMoveInRegisters = false;
template <class Held>
inline bool MoveRecord(unsigned char*, const unsigned char*, size_t, Held&&) {
  return false;  // never called
}
#endif

// The entry of the record at `pos` of a file with `live` records in `total`
// slots of `size` bytes, read from the view with its checks: kDone with
// *entry, kRefused when it names no live slot, kFault, or kLongPath when the
// view does not hold it.
inline MappedRead EntryInView(SlotFile& f, int32_t pos, int32_t live, int32_t total, int32_t size,
                              BTree* entry) {
  const FileView& view = f.view();
  const int64_t at = EntryOffset(pos, size);
  if (view.data == nullptr || pos < 0 || pos >= live || at + kEntrySize > view.length) {
    return MappedRead::kLongPath;
  }
  *entry = DecodeEntry(view.data + at);
  if (!Usable(*entry, total)) return f.ViewHeld() ? MappedRead::kRefused : MappedRead::kFault;
  return MappedRead::kDone;
}

// The record in data slot `slot` (one the header counts) of a file of
// records of `size` bytes, into `out`, as ReadInView below takes it once
// the entry is read.
inline MappedRead DataInView(SlotFile& f, int32_t slot, int32_t size, unsigned char* out,
                             unsigned char* room) {
  const FileView& view = f.view();
  const int64_t data = DataOffset(slot, size);
  if (data + size > view.length) return MappedRead::kLongPath;
  const auto n = static_cast<size_t>(size);
  if (kMoveInRegisters && n >= 32 && n <= 128) {
    return MoveRecord(out, view.data + data, n, [&f] { return f.ViewHeld(); }) ? MappedRead::kDone
                                                                               : MappedRead::kFault;
  }
  CopyRecord(room, view.data + data, n);
  if (!f.ViewHeld()) return MappedRead::kFault;
  if (out != room) std::memcpy(out, room, n);
  return MappedRead::kDone;
}

// The record at `pos` of a file with `live` records in `total` slots of
// `size` bytes, into `out`. A record of 32 to 128 bytes goes straight into
// `out` through registers (MoveRecord), any other through `room`, a buffer
// of the engine's own, first; either way `out` is untouched on a fault.
// `out` may be `room` itself.
inline MappedRead ReadInView(SlotFile& f, int32_t pos, int32_t live, int32_t total, int32_t size,
                             unsigned char* out, unsigned char* room) {
  BTree entry;
  const MappedRead found = EntryInView(f, pos, live, total, size, &entry);
  if (found != MappedRead::kDone) return found;
  return DataInView(f, entry.pos, size, out, room);
}

}  // namespace tolvex
