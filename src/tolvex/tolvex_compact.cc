// Compaction: gives the space of the free slots back to the file system.
//
// Every live record whose data lies in a slot at or above NRegistros moves
// into a free slot below that bound and its entry follows it; then the header
// is rewritten with NRegTotal = NRegistros and the file is cut to exactly that
// many slots. No entry changes its index or its code, so the logical order is
// the same afterwards. Each record lands in the slot that vacating the slots
// from the top down, one at a time, would give it; that walk is made on a
// table in memory (two 32-bit numbers per slot, one more per live entry), so
// the entries are read once, each moving record is read once and written
// once, and time and transfers are linear in NRegTotal.
//
// Guarantees: the whole index is checked before anything is written, and a
// file whose entries do not name every slot exactly once, or whose codes do
// not match the counts, is refused with code 8 and left untouched, because
// moving data by a broken index would cut live records away. It is one
// Operation: the journal holds what the moves overwrite (the live entries,
// the data of the free slots below NRegistros that receive records, the
// header); the data of the slots to be cut is only read, never written, and
// the cut comes after the header, so a failure or a death before the header
// leaves the file as it was and one after it the compacted file (the next
// operation or open makes a cut still owed).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "format.h"
#include "operation.h"
#include "slot_file.h"
#include "tolvex.h"

int Tolvex::ShortReg() {
  // An object that never had a file has both counts 0: nothing to compact.
  if (!in_use_ && !ever_opened_ && TolvexHeader.NRegTotal - TolvexHeader.NRegistros <= 0) {
    return 0;
  }
  tolvex::Operation op(*this);
  if (op.status() != 0) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  const int32_t total = TolvexHeader.NRegTotal;
  const int32_t size = TolvexHeader.SizeReg;

  // No free slot: nothing is read or written, NRegActual included; only
  // room grown ahead past the slots is given back.
  if (total - n <= 0) return op.file().Trim() ? op.Skip() : op.Fail(kTolvexIoError);

  // The work buffer for one slot's data, and the tables from a slot number to
  // the index of the entry that names it and back.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
  std::unique_ptr<int32_t[]> naming(new (std::nothrow) int32_t[total]);
  std::unique_ptr<int32_t[]> slot_of(new (std::nothrow) int32_t[total]);
  // The slot each live entry names on disk, so the later passes need not
  // read the entries again.
  std::unique_ptr<int32_t[]> named_by(new (std::nothrow) int32_t[n > 0 ? n : 1]);
  // The entries are read a batch at a time: one call per batch, not per entry.
  constexpr int32_t kBatch = 8192;
  std::unique_ptr<uint8_t[]> batch(new (std::nothrow) uint8_t[kBatch * tolvex::kEntrySize]);
  if (!buffer || !naming || !slot_of || !named_by || !batch) return op.Fail(kTolvexNoMemory);

  // The index must be sound: live codes below n, free codes from n on, and
  // every slot 0 .. total - 1 named exactly once. Nothing is written yet.
  tolvex::SlotFile& f = op.file();
  for (int32_t s = 0; s < total; ++s) naming[s] = -1;
  for (int32_t k = 0; k < total; ++k) {
    const int32_t in_batch = k % kBatch;
    if (in_batch == 0 && !f.ReadEntries(k, std::min(kBatch, total - k), batch.get())) {
      return op.Abort();
    }
    const BTree e = tolvex::DecodeEntry(batch.get() + in_batch * tolvex::kEntrySize);
    const int8_t code = k < n ? tolvex::kLiveCode : tolvex::kFreeCode;
    if (e.code != code || e.pos < 0 || e.pos >= total || naming[e.pos] != -1)
      return op.Fail(kTolvexIoError);
    naming[e.pos] = k;
    slot_of[k] = e.pos;
    if (k < n) named_by[k] = e.pos;
  }

  // Vacating slots total - 1 down to n: the entry that names the slot takes
  // the slot the slot's own (free) entry names. Entries 0 .. vacated name
  // slots 0 .. vacated exactly once at every step, so the owner is always
  // found and always at or below the slot. Afterwards the live entries name
  // slots 0 .. n - 1; only records from slots at or above n have moved, into
  // slots below n that held free data.
  for (int32_t vacated = total - 1; vacated >= n; --vacated) {
    const int32_t owner = naming[vacated];
    const int32_t to = slot_of[vacated];
    slot_of[owner] = to;
    naming[to] = owner;
  }

  // What the moves overwrite: the live entries, each receiving slot's data,
  // the header. A moving record's entry still names its old slot on disk.
  if (!op.SaveEntries(0, n)) return op.Abort();
  // Taken in slot order, so the reads run through the file from front to
  // back; a slot below n receives a record when its new owner came from
  // elsewhere. A run of neighbouring receiving slots is one region.
  for (int32_t s = 0; s < n;) {
    if (named_by[naming[s]] == s) {
      ++s;
      continue;
    }
    int32_t end = s + 1;
    while (end < n && named_by[naming[end]] != end) ++end;
    if (!op.SaveData(s, end - s)) return op.Abort();
    s = end;
  }
  Header compacted = TolvexHeader;
  compacted.NRegTotal = n;
  if (!op.Start(&compacted, tolvex::FileLength(n, size))) return op.Abort();

  // Each moving record: its entry first, then its data into the new slot.
  // Nearly every page below the bound takes an entry or a record.
  f.WillWrite(0, tolvex::FileLength(n, size));
  for (int32_t k = 0; k < n; ++k) {
    if (named_by[k] == slot_of[k]) continue;
    const int32_t from = named_by[k];
    const BTree e{tolvex::kLiveCode, slot_of[k]};
    if (!f.ReadData(from, buffer.get()) || !op.WriteEntry(k, e) ||
        !op.WriteData(e.pos, buffer.get())) {
      return op.Abort();
    }
  }

  // The header, then the cut. When the cut fails the header already says n
  // slots, so the object keeps the new counts and the slots left beyond them
  // are ignored (code 8); the cut stays owed.
  NRegActual = n - 1;
  return op.Commit();
}
