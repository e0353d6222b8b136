// Compaction: gives the space of the free slots back to the file system.
//
// Every live record whose data lies in a slot at or above NRegistros moves
// into a free slot below that bound and its entry follows it; then the header
// is rewritten with NRegTotal = NRegistros and the file is cut to exactly that
// many slots. No entry changes its index or its code, so the logical order is
// the same afterwards. Slots are vacated from the top down, one at a time, with
// the entry written before the data; the header is written after every move
// and before the cut. Time and transfers are linear in NRegTotal.
//
// Guarantees: the whole index is checked before anything is written, and a file
// whose entries do not name every slot exactly once, or whose codes do not
// match the counts, is refused with code 8 and left untouched, because moving
// data by a broken index would cut live records away.
//
// What a crash leaves: before the first move, the file as it was. During the
// moves the old header still counts every slot and no live record's bytes are
// lost, but the entries of slots already vacated keep their old numbers, so
// some slots are named twice (the check above then refuses to compact again);
// a crash between a step's entry write and its data write leaves that record's
// entry naming a slot its bytes have not reached yet (they are still in the
// vacated slot). After the header write, a compact file that may still have its
// old length, which no operation looks beyond.
#include <cstdint>
#include <memory>
#include <new>

#include "format.h"
#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"

int Tolvex::ShortReg() {
  if (rError == 1) return Fail(5);
  if (!Settled()) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  const int32_t total = TolvexHeader.NRegTotal;
  const int32_t size = TolvexHeader.SizeReg;

  // 1. No free slot: nothing is read or written, NRegActual included.
  if (total - n <= 0) return 0;

  // 2. The work buffer for one slot's data, and the table from a slot number
  // to the index of the entry that names it. A request for no bytes counts as
  // failed.
  if (size <= 0) return Fail(7);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
  std::unique_ptr<int32_t[]> naming(new (std::nothrow) int32_t[total]);
  if (!buffer || !naming) return Fail(7);

  const Header saved = TolvexHeader;
  const int32_t saved_actual = NRegActual;
  tolvex::SlotFile* const f = handle_Tolvex.get();

  // The index must be sound: live codes below n, free codes from n on, and
  // every slot 0 .. total - 1 named exactly once. Nothing is written yet.
  for (int32_t s = 0; s < total; ++s) naming[s] = -1;
  for (int32_t k = 0; k < total; ++k) {
    BTree e;
    if (!f->ReadEntry(k, &e)) return FailAndUndo(saved, saved_actual);
    const int8_t code = k < n ? tolvex::kLiveCode : tolvex::kFreeCode;
    if (e.code != code || e.pos < 0 || e.pos >= total || naming[e.pos] != -1) return Fail(8);
    naming[e.pos] = k;
  }

  // Before the first write, the journal takes what the moves overwrite (the
  // live entries, the data of the free slots below n) and everything the cut
  // takes away; the header to be written marks the end of the moves.
  int64_t length = 0;
  if (!f->Length(&length)) return FailAndUndo(saved, saved_actual);
  tolvex::Journal& j = *journal_;
  j.Begin(length);
  bool saved_all =
      j.SaveEntries(*f, 0, n) &&
      j.SaveBytes(*f, tolvex::FileLength(n, size), length - tolvex::FileLength(n, size)) &&
      j.SaveBytes(*f, 0, tolvex::kHeaderSize);
  for (int32_t s = 0; saved_all && s < n; ++s) {
    if (naming[s] >= n) saved_all = j.SaveBytes(*f, tolvex::DataOffset(s, size), size);
  }
  Header compacted = TolvexHeader;
  compacted.NRegTotal = n;
  j.CommitMark(compacted, tolvex::FileLength(n, size));
  if (!saved_all || !j.Write()) return FailAndUndo(saved, saved_actual);

  // 3. Vacate slots total - 1 down to n.
  for (int32_t avance = total - 1; avance >= n; --avance) {
    // 3.1 The slot's own (free) entry, whose pos is the slot that receives the
    // data, and the slot's data, in one pass.
    BTree inx;
    if (!f->ReadSlot(avance, &inx, buffer.get())) return FailAndUndo(saved, saved_actual);

    // 3.2 The entry that names slot avance: the one with the highest index not
    // above avance. Entries 0 .. avance name slots 0 .. avance exactly once
    // (checked above for the first step; each step keeps it for the next), so
    // that entry is the only one there and the table holds its index.
    // Entries above avance may name the slot too, but the table never points
    // there: it is updated below exactly as the entries are rewritten.
    const int32_t recorrido = naming[avance];
    BTree curr_inx;
    if (!f->ReadEntry(recorrido, &curr_inx)) return FailAndUndo(saved, saved_actual);

    // 3.3 Point it at inx.pos, keeping its code, then move the data there.
    // When it is the slot's own entry, both are rewritten in place.
    curr_inx.pos = inx.pos;
    if (!f->WriteEntry(recorrido, curr_inx) || !f->WriteData(inx.pos, buffer.get())) {
      return FailAndUndo(saved, saved_actual);
    }
    naming[inx.pos] = recorrido;
    // 3.4 (no entry names the slot) cannot happen once the index is sound.
  }

  // 4-5. The counts, then the header.
  NRegActual = n - 1;
  TolvexHeader.NRegTotal = n;
  if (!f->WriteHeader(TolvexHeader)) return FailAndUndo(saved, saved_actual);

  // 6. The cut. When it fails the header already says n slots, so the object
  // keeps the new counts and the slots left beyond them are ignored; the
  // journal's record stays pending, so a close keeps it and the next open
  // makes the cut (unless another operation's record has replaced it).
  if (!f->SetLength(tolvex::FileLength(n, size))) return Fail(8);
  j.Complete();
  // 7. The buffer and the table go with the scope.
  return 0;
}
