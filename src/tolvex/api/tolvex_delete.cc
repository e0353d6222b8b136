// Deletion of the record at a logical position.
//
// The record's bytes stay where they are. The entries behind it move down by
// one, one at a time from the removal point up, so each is copied before it is
// overwritten; the removed entry, marked free, is written at the first index
// after the shortened live run (the top of the free stack), and the header
// last. It is one Operation: the journal holds the entries and the header
// before the first write, and any failure leaves the file, the counts and the
// position as they were.
#include <cstdint>

#include "format/format.h"
#include "ops/logged_commit.h"
#include "ops/operation.h"
#include "ops/order_io.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

int Tolvex::DelReg(int32_t pos) {
  Enter("DelReg");
  tolvex::Operation op(State());
  if (op.status() != 0) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  // With the count lowered by one, 0 <= pos <= n - 1.
  if (pos > n - 1 || pos < 0) return op.Fail(kTolvexBadPosition);

  tolvex::SlotFile& f = op.file();
  Header next = TolvexHeader;
  next.NRegistros = n - 1;
  // Inside a transaction whose index is in memory (ops/order_io.h) the slot
  // moves from the order onto the free stack there; nothing is written.
  // Asked only inside a transaction, as an insertion asks it.
  if (tolvex::LiveOrder* order =
          tx_open_ ? tolvex::OrderFor(State(), int64_t{n} - 1 - pos) : nullptr) {
    if (!op.StartUnwritten(next) && !op.Start(&next)) return op.Abort();
    if (const int failed = tolvex::OrderOutcome(op, order->Delete(pos)); failed != 0) {
      return failed;
    }
    // As the file's path shifts: entries pos .. n - 1 down, the freed one
    // (now the top of the free stack) last.
    tolvex::KeepShift(State(), *order, pos, int64_t{n} - 1, -1, next.NRegistros);
    NRegActual = next.NRegistros - 1;
    return op.Commit();
  }
  // The entry that goes; named for recovery with the shift down by one
  // place that closes its gap, as the free entry at the far end of it.
  BTree removed;
  if (!f.ReadEntry(pos, &removed)) return op.Abort();
  uint8_t freed[tolvex::kEntrySize];
  tolvex::EncodeEntry({tolvex::kFreeCode, removed.pos}, freed);
  if (!op.SaveShift(pos, int64_t{n} - 1, -1, freed) || !op.Start(&next)) return op.Abort();

  // Close the gap: entries pos + 1 .. n - 1 move down by one.
  if (!op.ShiftEntries(int64_t{pos} + 1, int64_t{next.NRegistros} - pos, -1)) return op.Abort();

  // The current record is the last remaining one (-1 when none is left).
  NRegActual = next.NRegistros - 1;

  // The freed entry on top of the free stack; the header comes with the
  // commit.
  removed.code = tolvex::kFreeCode;
  if (!op.WriteEntry(next.NRegistros, removed)) return op.Abort();
  return op.Commit();
}
