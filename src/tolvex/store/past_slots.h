// What may lie past a data file's slots that is the engine's own: the rule
// by which the open cuts it and the check counts it as room.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "format/format.h"
#include "store/room_file.h"

namespace tolvex {

// Whether bytes [from, to) read through `read(offset, buf, n)` are all
// zeros, a buffer at a time; false also when a read fails. Zeros past a
// file's slots hold nothing: they are the room an append grew ahead.
template <class Read>
bool AllZeros(Read&& read, int64_t from, int64_t to) {
  uint8_t buf[16384];
  while (from < to) {
    const auto n = static_cast<size_t>(std::min<int64_t>(to - from, sizeof buf));
    if (!read(from, buf, n)) return false;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != 0) return false;
    }
    from += static_cast<int64_t>(n);
  }
  return true;
}

// Whether what lies past the slots of header `h`, in a file of `length`
// bytes, is the engine's own and holds nothing for anyone else: zeros (room
// an append grew ahead), after the slots of an append into new slots that
// died before its counts landed. Such an append runs only when no slot is
// free, and each of its slots has a live entry naming itself. A count one
// flipped bit too low never looks so: the slots past it are free ones. More
// zeros than the engine ever grows ahead of such slots (RoomFile::MostRoom)
// are not read: they count as not ours.
template <class Read>
bool OursPastSlots(Read&& read, const Header& h, int64_t length) {
  const int64_t slot = SlotSize(h.SizeReg);
  int64_t at = FileLength(h.NRegTotal, h.SizeReg);
  if (h.NRegistros == h.NRegTotal) {
    // The last slot may lack its record, or part of it.
    for (int64_t k = h.NRegTotal; k <= INT32_MAX && at + kEntrySize <= length; ++k, at += slot) {
      uint8_t bytes[kEntrySize];
      if (!read(at, bytes, sizeof bytes)) return false;
      const BTree e = DecodeEntry(bytes);
      if (e.code != kLiveCode || e.pos != k) break;
    }
  }
  // A longer run of zeros (a file lengthened by someone else, a hole) is
  // not worth reading through.
  if (length - at > RoomFile::MostRoom(at)) return false;
  return at >= length || AllZeros(read, at, length);
}

}  // namespace tolvex
