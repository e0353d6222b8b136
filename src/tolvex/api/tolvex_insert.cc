// Insertion of one record at a logical position, and the append of many
// records as one operation.
//
// The record's bytes are written once, into the slot of the top free entry or
// a new slot at the end; only the 5-byte entries from the insertion point on
// move up, one at a time from the top down, so each is copied before it is
// overwritten. Write order: moved entries, the new entry, the record, and the
// header last, so until the header lands the file still presents the old
// count. Each is one Operation: the journal holds every byte it overwrites
// before the first write, and any failure leaves the file, the counts and the
// position as they were. An append into new slots overwrites nothing but the
// header's two counts, in one store, so it keeps no journal at all.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "format/format.h"
#include "ops/operation.h"
#include "ops/order_io.h"
#include "ops/short_append.h"
#include "ops/transaction.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace {

// An insertion inside a transaction whose index is in memory
// (ops/order_io.h): the record's bytes go into their slot at once (the top
// free one's, saved first, or a new one at the end, had as an append's, its
// entry zeros until the index is written), the slot into the order at
// `index`; nothing of the file's index is written.
int InsertInOrder(tolvex::Operation& op, tolvex::LiveOrder& order, const Header& h,
                  const void* dato, int32_t index, bool reuse, int32_t* current) {
  const int32_t total = h.NRegTotal + (reuse ? 0 : 1);
  int32_t slot = h.NRegTotal;
  if (reuse) {
    uint8_t top[tolvex::kEntrySize];
    if (!order.Get(h.NRegistros, top)) return op.Abort();
    slot = tolvex::DecodeEntry(top).pos;
  }
  // A damaged free entry: its slot lies outside the file's slots.
  if (slot < 0 || slot >= total) return op.Fail(kTolvexBadPosition);
  Header next = h;
  next.NRegistros = h.NRegistros + 1;
  next.NRegTotal = total;
  if ((!reuse && !op.SaveEntries(slot, 1)) || !op.SaveData(slot, 1) || !op.Start(&next) ||
      (!reuse && !op.WriteEntry(slot, BTree{0, 0})) || !op.WriteData(slot, dato)) {
    return op.Abort();
  }
  uint8_t entry[tolvex::kEntrySize];
  tolvex::EncodeEntry({tolvex::kLiveCode, slot}, entry);
  if (const int failed = tolvex::OrderOutcome(op, order.Insert(index, entry, reuse)); failed != 0) {
    return failed;
  }
  *current = index;
  return op.Commit();
}

}  // namespace

int Tolvex::InsReg(const void* dato, int32_t pos, int8_t ab) {
  Enter("InsReg");
  // A transaction's index in memory that holds more than it may goes to the
  // file first, and this call takes the file's path.
  if (tx_open_ && tx_->order && tolvex::GiveUpOrderIfFull(State()) != 0) return 1;
  // An append in the default mode outside a transaction, the common call,
  // takes the short path where it can (ops/short_append.h): one well
  // predicted test on the way to the long path.
  if (!tx_open_ && !durable_ && in_use_ && !read_only_ && !in_callback_ && dato != nullptr &&
      (ab == 0 || ab == 1) &&
      (pos == TolvexHeader.NRegistros || (ab == 1 && pos == TolvexHeader.NRegistros - 1))) {
    int code = 0;
    switch (tolvex::ShortAppend::Write(*file_, *journal_, &TolvexHeader, dato, &code)) {
      case tolvex::ShortAppend::kAppended:
        NRegActual = TolvexHeader.NRegistros - 1;
        return 0;
      case tolvex::ShortAppend::kFailed:
        return Fail(code);
      case tolvex::ShortAppend::kLongPath:
        break;
    }
  }
  tolvex::Operation op(State());
  if (op.status() != 0) return 1;
  if (dato == nullptr) return op.Fail(kTolvexBadPosition);
  // Only the two sides exist; any other value would aim the new entry below
  // the live run (into the header) or past it.
  if (ab != 0 && ab != 1) return op.Fail(kTolvexBadPosition);

  const int32_t n = TolvexHeader.NRegistros;
  // "After the last record" means at the end.
  if (ab == 1 && pos == n - 1) pos = n;
  // With the count raised by one, 0 <= pos <= n; a count may not pass
  // INT32_MAX.
  if (pos > n || pos < 0) return op.Fail(kTolvexBadPosition);
  const bool reuse = TolvexHeader.NRegTotal - n > 0;
  if (n == INT32_MAX || (!reuse && TolvexHeader.NRegTotal == INT32_MAX))
    return op.Fail(kTolvexBadPosition);

  tolvex::SlotFile& f = op.file();
  const int32_t total = TolvexHeader.NRegTotal + (reuse ? 0 : 1);
  // The new record's index, which becomes the current record.
  const int32_t index = n == 0 ? 0 : pos + ab >= n ? pos : pos + ab;
  // Asked only where an order may be held or taken (a transaction open with
  // one, or a change that shifts entries): an append outside a transaction
  // pays no call for it.
  if (tolvex::LiveOrder* order =
          tx_open_ && (tx_->order || index < n) ? tolvex::OrderFor(State(), n - index) : nullptr) {
    return InsertInOrder(op, *order, TolvexHeader, dato, index, reuse, &NRegActual);
  }

  // The data slot: the top free entry's, read before the shift overwrites
  // index n, or a new slot n at the end of the file.
  BTree slot{tolvex::kLiveCode, n};
  if (reuse) {
    if (!f.ReadEntry(n, &slot)) return op.Abort();
    // A damaged free entry: its slot lies outside the file's slots.
    if (slot.pos < 0 || slot.pos >= total) return op.Fail(kTolvexBadPosition);
  }

  // What this call overwrites: the entries from the new record's index up to
  // n, the slot's data, the header; an append into a new slot, nothing but
  // the counts.
  const int32_t first = n == 0 ? 0 : std::min(pos + ab, n);
  const bool append = !reuse && first == n;
  if (!(append && op.StartAppend(n + 1, total))) {
    Header next = TolvexHeader;
    next.NRegistros = n + 1;
    next.NRegTotal = total;
    // Named for recovery: the entries move up one place, the new entry
    // lands at the front of them, the record's bytes are these.
    uint8_t entry[tolvex::kEntrySize];
    tolvex::EncodeEntry({tolvex::kLiveCode, slot.pos}, entry);
    const tolvex::Journal::Writes written = tolvex::Journal::Writes::Of(dato, TolvexHeader.SizeReg);
    if (!op.SaveShift(first, n, 1, entry) || !op.SaveData(slot.pos, 1, written) ||
        !op.Start(&next)) {
      return op.Abort();
    }
  }

  // Shift the entries at pos + ab .. n - 1 up by one, from the top down; the
  // first lands at index n, which may be a new slot at the end.
  const int32_t stop = pos + ab;
  if (stop < n) {
    BTree moved;
    if (!f.ReadEntry(n - 1, &moved) || !op.WriteEntry(n, moved) ||
        !op.ShiftEntries(stop, int64_t{n} - 1 - stop, 1)) {
      return op.Abort();
    }
  }

  NRegActual = index;

  // The new entry and the record's bytes; the header comes with the commit.
  slot.code = tolvex::kLiveCode;
  if (!op.WriteEntry(index, slot) || !op.WriteData(slot.pos, dato)) return op.Abort();
  return op.Commit();
}

namespace {

// Named for recovery: new entries from slot `total` on, each naming its own
// new slot.
tolvex::Journal::Writes FreshEntries(int32_t total) {
  return {tolvex::journal_record::Write::kNew, nullptr,
          [total](int64_t i, int64_t k, uint8_t* out) {
            for (int64_t j = 0; j < k; ++j) {
              const auto slot = static_cast<int32_t>(total + i + j);
              tolvex::EncodeEntry({tolvex::kLiveCode, slot}, out + j * tolvex::kEntrySize);
            }
            return true;
          }};
}

}  // namespace

int Tolvex::AppendRegs(int32_t count, const RecordSource& next_record) {
  Enter("AppendRegs");
  // A transaction's index kept in memory goes to the file first: the
  // append takes the free entries and new slots there.
  if (tx_open_ && tx_->order && tolvex::WriteOrderOut(State(), false) != 0) return 1;
  tolvex::Operation op(State());
  if (op.status() != 0) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  const int32_t total = TolvexHeader.NRegTotal;
  const int32_t size = TolvexHeader.SizeReg;
  if (count < 0 || count > INT32_MAX - n || !next_record) return op.Fail(kTolvexBadPosition);
  if (count == 0) return op.Skip();
  // The free slots taken, then new slots; the total may not pass INT32_MAX.
  const int32_t reused = std::min(count, total - n);
  const int32_t added = count - reused;
  if (added > INT32_MAX - total) return op.Fail(kTolvexBadPosition);

  std::vector<unsigned char> record;
  try {
    record.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return op.Fail(kTolvexNoMemory);
  }

  // What is overwritten: the free entries taken, the data of their slots,
  // the header, and bytes past the slots that are not room (the journal
  // keeps only what lies inside the old length); new slots past the old
  // length go with it.
  tolvex::SlotFile& f = op.file();
  // Named for recovery: a taken free entry turns live over its own slot, a
  // new one names its own new slot (FreshEntries); the records are not known before they
  // are asked for, so their bytes are not named.
  const tolvex::Journal::Writes taken{tolvex::journal_record::Write::kNew, nullptr,
                                      [&f, n](int64_t i, int64_t k, uint8_t* out) {
                                        if (!f.ReadEntries(n + i, k, out)) return false;
                                        for (int64_t j = 0; j < k; ++j)
                                          out[j * tolvex::kEntrySize] = tolvex::kLiveCode;
                                        return true;
                                      }};
  const tolvex::Journal::Writes fresh = FreshEntries(total);
  if (reused > 0 && !op.SaveEntries(n, reused, taken)) return op.Abort();
  for (int32_t k = n; k < n + reused; ++k) {
    BTree e;
    if (!f.ReadEntry(k, &e)) return op.Abort();
    if (e.pos < 0 || e.pos >= total) return op.Fail(kTolvexBadPosition);
    if (!op.SaveData(e.pos, 1)) return op.Abort();
  }
  // The new slots too, where they lie inside the old length (bytes past the
  // slots kept at open, or a transaction's compaction that left its cut for
  // the commit).
  Header next = TolvexHeader;
  next.NRegistros = n + count;
  next.NRegTotal = total + added;
  const int64_t new_end = tolvex::FileLength(int64_t{total} + added, size);
  if (!(reused == 0 && op.StartAppend(next.NRegistros, next.NRegTotal)) &&
      (!op.SaveEntries(total, added, fresh) || !op.SaveData(total, added) || !op.Start(&next))) {
    return op.Abort();
  }

  // The file grows to its new length in one call, which takes the space for
  // the new slots at once (a full disk or the size limit fails it before a
  // record is asked for; past 64 MiB, the rest grows as it is written); then
  // entry by entry: a taken free entry turns live over its own slot, a new
  // entry names its own new slot.
  if (added > 0 && !op.Grow(new_end)) {
    return op.Abort();
  }
  for (int32_t k = n; k < n + count; ++k) {
    BTree e{tolvex::kLiveCode, k};
    if (k < total && !f.ReadEntry(k, &e)) return op.Abort();
    e.code = tolvex::kLiveCode;
    if (!CallOut(next_record, static_cast<void*>(record.data()))) return op.Abort();
    if (!op.WriteEntry(k, e) || !op.WriteData(e.pos, record.data())) return op.Abort();
  }
  NRegActual = n + count - 1;
  return op.Commit();
}
