// Compaction: gives the space of the free slots back to the file system.
//
// Every live record whose data lies in a slot at or above NRegistros moves
// into a free slot below that bound and its entry follows it; then the header
// is rewritten with NRegTotal = NRegistros and the file is cut to exactly that
// many slots. No entry changes its index or its code, so the logical order is
// the same afterwards. Each record lands in the slot that vacating the slots
// from the top down, one at a time, would give it; that walk is made on
// tables in memory (a 32-bit number per slot and per live entry, two bits
// per slot), filled by one sequential pass through the index that also
// checks it, so the entries are read once, each moving record is read once
// and written once, and time and transfers are linear in NRegTotal.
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

#include "format/format.h"
#include "ops/operation.h"
#include "ops/order_io.h"
#include "ops/transaction.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace {

// A bit per number 0 .. count - 1, all clear at first.
class Bits {
 public:
  explicit Bits(int32_t count)
      : words_(new (std::nothrow) uint64_t[static_cast<size_t>(count) / 64 + 1]()) {}
  bool ok() const { return words_ != nullptr; }
  bool Get(int32_t i) const { return (words_[i >> 6] >> (i & 63) & 1) != 0; }
  void Set(int32_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  // Sets bit i; true when it was set already.
  bool TestAndSet(int32_t i) {
    const bool was = Get(i);
    Set(i);
    return was;
  }
  // The first set bit from `from` on, or `end` when none is below it.
  int32_t Next(int32_t from, int32_t end) const {
    while (from < end) {
      const uint64_t w = words_[from >> 6] >> (from & 63);
      if (w != 0) return std::min(end, from + __builtin_ctzll(w));
      from = (from | 63) + 1;
    }
    return end;
  }

 private:
  std::unique_ptr<uint64_t[]> words_;
};

// The tables the walk works on: the work buffer for one slot's data; the
// slot each entry names, as the walk changes it; the slot each live entry
// names on disk; for the slots to be vacated (n and above), the entry that
// names each one; one bit per slot, set once an entry names it; one bit per
// slot below n, set when a free entry names it, so a record will move into
// it; and a batch of entries as read.
struct Tables {
  // The entries are read a batch at a time: one call per batch, not per entry.
  static constexpr int32_t kBatch = 8192;
  Tables(int32_t n, int32_t total, int32_t size)
      : buffer(new (std::nothrow) unsigned char[size]()),
        slot_of(new (std::nothrow) int32_t[total]),
        named_by(new (std::nothrow) int32_t[n > 0 ? n : 1]),
        owner_above(new (std::nothrow) int32_t[total - n]),
        named(total),
        receiving(n),
        batch(new (std::nothrow) uint8_t[kBatch * tolvex::kEntrySize]) {}
  bool ok() const {
    return buffer && slot_of && named_by && owner_above && named.ok() && receiving.ok() && batch;
  }
  std::unique_ptr<unsigned char[]> buffer;
  std::unique_ptr<int32_t[]> slot_of;
  std::unique_ptr<int32_t[]> named_by;
  std::unique_ptr<int32_t[]> owner_above;
  Bits named, receiving;
  std::unique_ptr<uint8_t[]> batch;
};

enum class Index { kSound, kReadFailed, kBroken };

// One pass through the index, front to back: it must be sound (live codes
// below n, free codes from n on, every slot 0 .. total - 1 named exactly
// once), and it fills the tables. The bits of a million slots take 125 KB,
// which the cache holds where a table from slot to entry would not.
// Nothing is written.
Index ReadIndex(tolvex::SlotFile& f, int32_t n, int32_t total, Tables& t) {
  for (int32_t k = 0; k < total; ++k) {
    const int32_t in_batch = k % Tables::kBatch;
    if (in_batch == 0 && !f.ReadEntries(k, std::min(Tables::kBatch, total - k), t.batch.get())) {
      return Index::kReadFailed;
    }
    const BTree e = tolvex::DecodeEntry(t.batch.get() + in_batch * tolvex::kEntrySize);
    const int8_t code = k < n ? tolvex::kLiveCode : tolvex::kFreeCode;
    if (e.code != code || e.pos < 0 || e.pos >= total || t.named.TestAndSet(e.pos)) {
      return Index::kBroken;
    }
    t.slot_of[k] = e.pos;
    if (k < n) t.named_by[k] = e.pos;
    if (e.pos >= n) t.owner_above[e.pos - n] = k;
    if (k >= n && e.pos < n) t.receiving.Set(e.pos);
  }
  return Index::kSound;
}

// Vacating slots total - 1 down to n: the entry that names the slot takes
// the slot the slot's own (free) entry names. Entries 0 .. vacated name
// slots 0 .. vacated exactly once at every step, so the owner is always
// found and always at or below the slot. Afterwards the live entries name
// slots 0 .. n - 1; only records from slots at or above n have moved, into
// the slots below n that free entries named.
void Vacate(Tables& t, int32_t n, int32_t total) {
  for (int32_t vacated = total - 1; vacated >= n; --vacated) {
    const int32_t owner = t.owner_above[vacated - n];
    const int32_t to = t.slot_of[vacated];
    t.slot_of[owner] = to;
    if (to >= n) t.owner_above[to - n] = owner;
  }
}

// What the moves overwrite: the live entries, each receiving slot's data.
// A moving record's entry still names its old slot on disk. Runs of
// neighbouring receiving slots are one region each, taken in slot order, so
// the reads run through the file from front to back. Named for recovery:
// each live entry becomes the one naming its new slot, each receiving slot
// takes the record now in its source slot (at or above n, read and never
// written before the cut), which `source` gives by receiving slot.
bool SaveMoves(tolvex::Operation& op, const Tables& t, const int32_t* source, int32_t n) {
  const int32_t* slot_of = t.slot_of.get();
  const tolvex::Journal::Writes repointed{
      tolvex::journal_record::Write::kNew, nullptr, [slot_of](int64_t i, int64_t k, uint8_t* out) {
        for (int64_t j = 0; j < k; ++j) {
          tolvex::EncodeEntry({tolvex::kLiveCode, slot_of[i + j]}, out + j * tolvex::kEntrySize);
        }
        return true;
      }};
  if (!op.SaveEntries(0, n, repointed)) return false;
  for (int32_t s = t.receiving.Next(0, n); s < n;) {
    int32_t end = s + 1;
    while (end < n && t.receiving.Get(end)) ++end;
    const tolvex::Journal::Writes moved{tolvex::journal_record::Write::kMoved, nullptr,
                                        [source, s](int64_t i, int64_t k, uint8_t* out) {
                                          for (int64_t j = 0; j < k; ++j) {
                                            tolvex::PutInt32(out + 4 * j, source[s + i + j]);
                                          }
                                          return true;
                                        }};
    if (!op.SaveData(s, end - s, moved)) return false;
    s = t.receiving.Next(end, n);
  }
  return true;
}

// Each moving record: its entry first, then its data into the new slot.
// Nearly every page below the bound takes an entry or a record. The slots a
// few moves ahead are fetched meanwhile (in a shuffled file each move reads
// and writes a slot at random), so their misses overlap.
bool MoveRecords(tolvex::SlotFile& f, tolvex::Operation& op, const Tables& t, int32_t n,
                 int32_t total, int32_t size) {
  f.Advise(tolvex::Advice::kWillWrite, 0, tolvex::FileLength(n, size));
  constexpr int32_t kAhead = 16;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t next = k + kAhead;
    if (next < n && t.named_by[next] != t.slot_of[next]) {
      const tolvex::FileView& v = f.view();
      if (v.data != nullptr && tolvex::FileLength(total, size) <= v.length) {
        tolvex::PrefetchRecord(v.data + tolvex::DataOffset(t.named_by[next], size), size);
        tolvex::PrefetchRecord<1>(v.data + tolvex::DataOffset(t.slot_of[next], size), size);
      }
    }
    if (t.named_by[k] == t.slot_of[k]) continue;
    const int32_t from = t.named_by[k];
    const BTree e{tolvex::kLiveCode, t.slot_of[k]};
    if (!f.ReadData(from, t.buffer.get()) || !op.WriteEntry(k, e) ||
        !op.WriteData(e.pos, t.buffer.get())) {
      return false;
    }
  }
  return true;
}

}  // namespace

int Tolvex::ShortReg() {
  Enter("ShortReg");
  // An object that never had a file has both counts 0: nothing to compact.
  if (!in_use_ && !ever_opened_ && TolvexHeader.NRegTotal - TolvexHeader.NRegistros <= 0) {
    return 0;
  }
  // A transaction's index kept in memory goes to the file first: the
  // compaction reads and moves the file's.
  if (tx_open_ && tx_->order && tolvex::WriteOrderOut(State(), false) != 0) return 1;
  tolvex::Operation op(State());
  if (op.status() != 0) return 1;
  const int32_t n = TolvexHeader.NRegistros;
  const int32_t total = TolvexHeader.NRegTotal;
  const int32_t size = TolvexHeader.SizeReg;

  // No free slot: nothing is read or written, NRegActual included; only
  // room grown ahead past the slots is given back.
  if (total - n <= 0) return op.DropRoom() ? op.Skip() : op.Fail(kTolvexIoError);

  Tables t(n, total, size);
  if (!t.ok()) return op.Fail(kTolvexNoMemory);
  tolvex::SlotFile& f = op.file();
  switch (ReadIndex(f, n, total, t)) {
    case Index::kReadFailed:
      return op.Abort();
    case Index::kBroken:
      return op.Fail(kTolvexIoError);
    case Index::kSound:
      break;
  }
  Vacate(t, n, total);

  // The moves, the receiving slot's source for each, and the header.
  std::unique_ptr<int32_t[]> source(new (std::nothrow) int32_t[n > 0 ? n : 1]);
  if (!source) return op.Fail(kTolvexNoMemory);
  for (int32_t k = 0; k < n; ++k) {
    if (t.named_by[k] != t.slot_of[k]) source[t.slot_of[k]] = t.named_by[k];
  }
  if (!SaveMoves(op, t, source.get(), n)) return op.Abort();
  Header compacted = TolvexHeader;
  compacted.NRegTotal = n;
  if (!op.Start(&compacted, tolvex::FileLength(n, size))) return op.Abort();
  if (!MoveRecords(f, op, t, n, total, size)) return op.Abort();

  // The header, then the cut. When the cut fails the header already says n
  // slots, so the object keeps the new counts and the slots left beyond them
  // are ignored (code 8); the cut stays owed.
  NRegActual = n - 1;
  return op.Commit();
}
