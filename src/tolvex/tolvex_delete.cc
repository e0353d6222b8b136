// Deletion of the record at a logical position.
//
// The record's bytes stay where they are. The entries behind it move down by
// one, one at a time from the removal point up, so each is copied before it is
// overwritten; the removed entry, marked free, is written at the first index
// after the shortened live run (the top of the free stack), and the header
// last. The journal holds the bytes the call overwrites before the first
// write, so the death of the process part-way is undone at the next open. Any
// failed transfer fails the call with code 8, rolls the file back and leaves
// the object's counts and position as they were.
#include <cstdint>

#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"

int Tolvex::DelReg(int32_t pos) {
  // 1. A file in use.
  if (rError == 1) return Fail(5);
  if (!Settled()) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  // 2-3. With the count lowered by one, 0 <= pos <= n - 1.
  if (pos > n - 1 || pos < 0) return Fail(4);

  const Header saved = TolvexHeader;
  const int32_t saved_actual = NRegActual;
  tolvex::SlotFile* const f = handle_Tolvex.get();
  TolvexHeader.NRegistros = n - 1;

  // Before the first write, the journal takes the entries pos .. n - 1 and
  // the header.
  int64_t length = 0;
  if (!f->Length(&length)) return FailAndUndo(saved, saved_actual);
  tolvex::Journal& j = *journal_;
  j.Begin(length);
  if (!j.SaveEntries(*f, pos, int64_t{n} - pos) || !j.SaveBytes(*f, 0, tolvex::kHeaderSize)) {
    return FailAndUndo(saved, saved_actual);
  }
  j.CommitMark(TolvexHeader, length);
  if (!j.Write()) return FailAndUndo(saved, saved_actual);

  // 4. The entry that goes.
  BTree old_inx;
  if (!f->ReadEntry(pos, &old_inx)) return FailAndUndo(saved, saved_actual);

  // 5. Close the gap: entries pos + 1 .. n - 1 move down by one.
  const uint32_t last = static_cast<uint32_t>(TolvexHeader.NRegistros);
  for (uint32_t avance = static_cast<uint32_t>(pos); avance < last; ++avance) {
    BTree inx;
    if (!f->ReadEntry(avance + 1, &inx) || !f->WriteEntry(avance, inx)) {
      return FailAndUndo(saved, saved_actual);
    }
  }

  // 6. The current record is the last remaining one (-1 when none is left).
  NRegActual = TolvexHeader.NRegistros - 1;

  // 7-8. The freed entry on top of the free stack, then the header.
  old_inx.code = tolvex::kFreeCode;
  if (!f->WriteEntry(TolvexHeader.NRegistros, old_inx) || !f->WriteHeader(TolvexHeader)) {
    return FailAndUndo(saved, saved_actual);
  }
  j.Complete();
  return 0;
}
