// The runs of saved items, the undo of one call inside a transaction, the
// chain's start and the transaction's end.
#include "ops/transaction.h"

#include <algorithm>
#include <new>

#include "format/format.h"
#include "journal/journal.h"
#include "store/slot_file.h"

namespace tolvex {

int64_t Runs::EndOf(int64_t k) const {
  auto it = runs_.upper_bound(k);
  return it != runs_.begin() && std::prev(it)->second > k ? std::prev(it)->second : k;
}

int64_t Runs::NextAfter(int64_t k) const {
  auto it = runs_.upper_bound(k);
  return it == runs_.end() ? INT64_MAX : it->first;
}

int64_t Runs::FirstMissing(const Runs& a, const Runs& b, int64_t first, int64_t end,
                           int64_t* stop) {
  int64_t k = first;
  while (k < end) {
    const int64_t next = std::max(a.EndOf(k), b.EndOf(k));
    if (next == k) break;
    k = next;
  }
  if (k >= end) {
    *stop = end;
    return end;
  }
  *stop = std::min({end, a.NextAfter(k), b.NextAfter(k)});
  return k;
}

bool Runs::Add(int64_t first, int64_t end) {
  if (first >= end) return true;
  // The one allocation, a new run's node, comes before anything is erased,
  // so that a failure leaves the set as it was: a run forgotten would make
  // the chain's record of what it holds smaller than it was a moment ago.
  auto it = runs_.upper_bound(first);
  std::map<int64_t, int64_t>::iterator run;
  if (it != runs_.begin() && std::prev(it)->second >= first) {
    run = std::prev(it);
  } else {
    try {
      run = runs_.emplace_hint(it, first, end);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  while (it != runs_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  run->second = std::max(run->second, end);
  return true;
}

bool Runs::Has(int64_t k) const {
  auto it = runs_.upper_bound(k);
  return it != runs_.begin() && std::prev(it)->second > k;
}

// Memory that cannot be had fails the call (its undo would be incomplete).
bool CallUndo::Grow(size_t* at, size_t n) {
  *at = arena_.size();
  try {
    items_.reserve(items_.size() + 1);
    arena_.resize(*at + n);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  return true;
}

bool CallUndo::Bytes(SlotFile& file, int64_t offset, size_t n) {
  size_t at = 0;
  if (!Grow(&at, n)) return false;
  if (!file.ReadBytes(offset, arena_.data() + at, n)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kBytes, offset, static_cast<int64_t>(n), 0, false, at});
  return true;
}

bool CallUndo::Shift(SlotFile& file, int64_t first, int64_t count, int delta, bool lost_exists) {
  size_t at = 0;
  if (!Grow(&at, kEntrySize)) return false;
  const int64_t lost = delta > 0 ? first + count : first - 1;
  if (lost_exists &&
      !file.ReadBytes(EntryOffset(lost, file.RecordSize()), arena_.data() + at, kEntrySize)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kShift, first, count, delta, lost_exists, at});
  return true;
}

void CallUndo::ShiftBrokeOff(int64_t moved) {
  Item& it = items_.back();
  if (it.delta > 0) it.offset += it.count - moved;
  it.count = moved;
}

bool CallUndo::Entries(SlotFile& file, int64_t first, int64_t count) {
  if (count <= 0) return true;
  size_t at = 0;
  if (!Grow(&at, static_cast<size_t>(count) * kEntrySize)) return false;
  if (!file.ReadEntries(first, count, arena_.data() + at)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kEntries, first, count, 0, false, at});
  return true;
}

bool CallUndo::Apply(SlotFile& file) const {
  const int32_t size = file.RecordSize();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const uint8_t* bytes = arena_.data() + it->at;
    switch (it->kind) {
      case Kind::kBytes:
        if (!file.WriteBytes(it->offset, bytes, static_cast<size_t>(it->count))) return false;
        break;
      case Kind::kShift: {
        // The entries move back one place, and the one the shift overwrote
        // without moving it on comes back.
        const int64_t lost = it->delta > 0 ? it->offset + it->count : it->offset - 1;
        if (!file.ShiftEntries(it->offset + it->delta, it->count, -it->delta) ||
            (it->lost && !file.WriteEntryBytes(EntryOffset(lost, size), bytes))) {
          return false;
        }
        break;
      }
      case Kind::kEntries:
        for (int64_t i = 0; i < it->count; ++i) {
          if (!file.WriteEntryBytes(EntryOffset(it->offset + i, size), bytes + i * kEntrySize)) {
            return false;
          }
        }
        break;
    }
  }
  return true;
}

bool Transaction::StartChain(Journal& journal, bool* first) {
  *first = !journaled;
  if (journaled) return true;
  if (!journal.BeginChain(begin, begin_length)) return false;
  journaled = true;
  return true;
}

bool Transaction::NextRecord(Journal& journal, SlotFile& file, bool first) {
  return journal.BeginSegment() && (!first || journal.SaveBytes(file, 0, kHeaderSize));
}

int TransactionScope::Rollback() {
  Transaction& tx = *st_.tx;
  *st_.tx_open = false;
  *st_.current = tx.begin_actual;
  tx.order.reset();
  if (!tx.taken) return 0;  // nothing changed
  *st_.header = tx.begin;
  SlotFile& f = *st_.file;
  Journal& journal = *st_.journal;
  // Owed when it fails: nothing is read or written until it is made.
  if ((journal.in_chain() || journal.stuck()) && !journal.RollBack(f)) {
    return st_.Fail(kTolvexIoError);
  }
  f.CutOrAssume(tx.begin_length);
  return 0;
}

TransactionScope::Outcome TransactionScope::Commit() {
  Transaction& tx = *st_.tx;
  if (!tx.taken) {  // nothing changed
    *st_.tx_open = false;
    return Outcome::kCommitted;
  }
  SlotFile& f = *st_.file;
  Journal& journal = *st_.journal;
  const bool durable = st_.durable;
  // Unchanged until the rollback of a failure, after which it is not used.
  const Header& done = *st_.header;
  const int64_t slots_end = FileLength(done.NRegTotal, done.SizeReg);
  const int64_t cut = tx.cut_owed ? slots_end : -1;

  if (!tx.journaled && !durable) {
    // Nothing inside the old length was written, and only the counts
    // change (or stay, when every call failed): they land in one store, and
    // then the file is the new one.
    if (!f.WriteCounts(done.NRegistros, done.NRegTotal)) {
      f.WriteHeader(tx.begin);
      return Outcome::kRollBack;
    }
    *st_.tx_open = false;
    if (cut >= 0) f.CutOrAssume(cut);
    return Outcome::kCommitted;
  }
  // A chain begins with a record that saves the header (here: a durable
  // transaction that only appended), and a cut owed needs the mark.
  bool first = false;
  // The chain never begins over a state the redo log has yet to bring to
  // the disk (a no-op where the transaction's calls began it).
  if (!journal.redo().Checkpoint(f) || !tx.StartChain(journal, &first)) {
    return Outcome::kRollBack;
  }
  // Durable: everything the transaction wrote is on the disk before the
  // header that declares it complete, and the header before the chain
  // gives way.
  if ((durable && !f.Sync()) ||
      ((first || cut >= 0) && (!Transaction::NextRecord(journal, f, first) ||
                               !journal.Seal(cut >= 0 ? &done : nullptr, cut))) ||
      !f.WriteHeader(done) || (durable && !f.Sync())) {
    return Outcome::kRollBack;
  }
  if (cut < 0) {
    // The voided chain is what makes the transaction complete; a voiding
    // that fails leaves the chain to roll back.
    if (!journal.CompleteByVoiding()) {
      *st_.tx_open = false;
      *st_.header = tx.begin;
      *st_.current = tx.begin_actual;
      if (journal.RollBack(f)) f.CutOrAssume(tx.begin_length);
      return Outcome::kFailed;
    }
    *st_.tx_open = false;
    // Not known to be on the disk, though complete here: code 8, new state.
    if (durable && !journal.Sync()) return Outcome::kFailed;
    return Outcome::kCommitted;
  }
  *st_.tx_open = false;
  // The header is in place: a cut that fails leaves a sound file, longer
  // than its slots, and the cut is owed.
  if (!journal.CompleteAfterHeader(f)) return Outcome::kFailed;
  return Outcome::kCommitted;
}

}  // namespace tolvex
