// Insertion of one record at a logical position.
//
// The record's bytes are written once, into the slot of the top free entry or
// a new slot at the end; only the 5-byte entries from the insertion point on
// move up, one at a time from the top down, so each is copied before it is
// overwritten. Write order: moved entries, the new entry, the record, and the
// header last, so until the header lands the file still presents the old
// count. Before the first write the journal holds every byte the call will
// overwrite, so a process that dies part-way leaves a file that the next open
// puts back as it was. Any failed transfer fails the call with code 8, rolls
// the file back and leaves the object's counts and position as they were.
#include <algorithm>
#include <cstdint>

#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"

int Tolvex::InsReg(const void* dato, int32_t pos, int8_t ab) {
  // 1. A file in use.
  if (rError == 1) return Fail(5);
  if (!Settled()) return 1;
  // Only the two sides exist; any other value would aim the new entry below
  // the live run (into the header) or past it.
  if (ab != 0 && ab != 1) return Fail(4);

  const int32_t n = TolvexHeader.NRegistros;
  // 2. "After the last record" means at the end.
  if (ab == 1 && pos == n - 1) pos = n;
  // 3-4. With the count raised by one, 0 <= pos <= n; a count may not pass
  // INT32_MAX.
  if (pos > n || pos < 0) return Fail(4);
  const bool reuse = TolvexHeader.NRegTotal - n > 0;
  if (n == INT32_MAX || (!reuse && TolvexHeader.NRegTotal == INT32_MAX)) return Fail(4);

  const Header saved = TolvexHeader;
  const int32_t saved_actual = NRegActual;
  tolvex::SlotFile* const f = handle_Tolvex.get();
  TolvexHeader.NRegistros = n + 1;

  // 5. The data slot: the top free entry's, read before the shift overwrites
  // index n, or a new slot n at the end of the file.
  BTree old_inx{tolvex::kLiveCode, n};
  if (reuse) {
    if (!f->ReadEntry(n, &old_inx)) return FailAndUndo(saved, saved_actual);
    if (old_inx.pos < 0 || old_inx.pos >= TolvexHeader.NRegTotal) {
      // A damaged free entry: its slot lies outside the file's slots.
      TolvexHeader = saved;
      return Fail(4);
    }
  } else {
    TolvexHeader.NRegTotal += 1;
  }

  // Before the first write, the journal takes what this call overwrites: the
  // entries from the new record's index up to n, the slot's data, the header.
  int64_t length = 0;
  if (!f->Length(&length)) return FailAndUndo(saved, saved_actual);
  tolvex::Journal& j = *journal_;
  const int32_t first = n == 0 ? 0 : std::min(pos + ab, n);
  j.Begin(length);
  if (!j.SaveEntries(*f, first, int64_t{n} - first + 1) ||
      !j.SaveBytes(*f, tolvex::DataOffset(old_inx.pos, TolvexHeader.SizeReg),
                   TolvexHeader.SizeReg) ||
      !j.SaveBytes(*f, 0, tolvex::kHeaderSize)) {
    return FailAndUndo(saved, saved_actual);
  }
  j.CommitMark(TolvexHeader,
               std::max(length, tolvex::FileLength(TolvexHeader.NRegTotal, TolvexHeader.SizeReg)));
  if (!j.Write()) return FailAndUndo(saved, saved_actual);

  // 6. Shift the entries at pos + ab .. n - 1 up by one, from the top down.
  const uint32_t stop = static_cast<uint32_t>(pos + ab);
  for (uint32_t avance = static_cast<uint32_t>(n); stop < avance; --avance) {
    BTree inx;
    if (!f->ReadEntry(avance - 1, &inx) || !f->WriteEntry(avance, inx)) {
      return FailAndUndo(saved, saved_actual);
    }
  }

  // 7-8. The new record's index becomes the current record.
  int32_t index;
  if (n == 0) {
    index = 0;
  } else if (pos + ab >= n) {
    index = pos;
  } else {
    index = pos + ab;
  }
  NRegActual = index;

  // 9-11. The new entry, the record's bytes, the header last.
  old_inx.code = tolvex::kLiveCode;
  if (!f->WriteEntry(index, old_inx) || !f->WriteData(old_inx.pos, dato) ||
      !f->WriteHeader(TolvexHeader)) {
    return FailAndUndo(saved, saved_actual);
  }
  j.Complete();
  return 0;
}
