// What a transaction keeps between Begin and its end: the state it began
// from, which items its journal has saved already, and, for the call in
// flight, what that call wrote over, so a failed call can be undone alone.
//
// Saved items are tracked as runs of numbers, entries by index and record
// data by slot (the header is never saved before the commit, which alone
// writes it), so a shift of a million entries is one run, not a million.
// Each byte is saved at most once per transaction: a later call saves only
// the parts of its ranges that no sealed record holds yet.
//
// A call's own undo is kept in memory and never reaches the disk: it only
// serves a call that fails while the process lives (a death rolls the whole
// transaction back from the journal). It holds the old bytes of each write
// the journal cannot give back as they were just before the call (bytes
// saved by an earlier call, or written past the old length by one), and a
// shift of entries by one place as that shift and the one entry it
// overwrote, so a front insertion inside a transaction copies nothing more
// than the shift itself.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "format/format.h"

namespace tolvex {

class SlotFile;

// A set of numbers as disjoint, non-touching runs [first, end).
class Runs {
 public:
  using Run = std::pair<int64_t, int64_t>;
  // The parts of [first, end) that are not in the set, in order.
  std::vector<Run> Missing(int64_t first, int64_t end) const;
  // False (the set as it was, or with some of the runs) when memory cannot
  // be had.
  bool Add(int64_t first, int64_t end);
  bool AddAll(const Runs& other) {
    for (const auto& [first, end] : other.runs_) {
      if (!Add(first, end)) return false;
    }
    return true;
  }
  bool Has(int64_t k) const;
  bool empty() const { return runs_.empty(); }
  void Clear() { runs_.clear(); }

 private:
  std::map<int64_t, int64_t> runs_;  // first -> end
};

// Begin itself touches no file: the state a transaction began from is taken
// by its first change, whose checks (a rollback owed is made, the file holds
// its slots) every change makes anyway; until then nothing has changed but
// the current record, which Begin keeps.
// What every call of the transaction looks at lies first, in one cache line.
struct Transaction {
  bool taken = false;      // a change has taken the state below
  bool journaled = false;  // its chain of records has begun
  bool cut_owed = false;   // a compaction's cut waits for the commit
  // A call failed and could not be undone alone: the transaction was rolled
  // back whole, and every change is refused until Rollback or Commit.
  bool doomed = false;
  int32_t begin_actual = 0;  // the current record at Begin
  int64_t begin_length = 0;  // the file's length when it began (its slots')
  Header begin{};            // the header then (the file's, unwritten since)
  Runs entries, data;        // what the chain holds
};

// The undo of one call inside a transaction, applied last first.
class CallUndo {
 public:
  // The old bytes of [offset, offset + n), read from `file` before a write.
  bool Bytes(SlotFile& file, int64_t offset, size_t n);
  // A shift of entries first .. first + count - 1 by `delta`, whose one
  // lost entry (the one it overwrites without moving) is read first.
  bool Shift(SlotFile& file, int64_t first, int64_t count, int delta, bool lost_exists);
  // The last shift broke off after `moved` entries had moved: only those
  // move back (the entry a failed write tore is one they overwrite).
  void ShiftBrokeOff(int64_t moved);
  // Entries first .. first + count - 1 as they are now (a sort's range).
  bool Entries(SlotFile& file, int64_t first, int64_t count);
  // Writes everything back, last first.
  bool Apply(SlotFile& file) const;
  bool empty() const { return items_.empty(); }

 private:
  enum class Kind { kBytes, kShift, kEntries };
  // Room for one more item and n more bytes, which start at *at.
  bool Grow(size_t* at, size_t n);
  struct Item {
    Kind kind;
    int64_t offset;  // kBytes: file offset; kShift, kEntries: first entry
    int64_t count;   // kBytes: bytes; kShift, kEntries: entries
    int delta;       // kShift
    bool lost;       // kShift: whether the lost entry was read
    size_t at;       // where its bytes start in arena_
  };
  std::vector<Item> items_;
  std::vector<uint8_t> arena_;
};

}  // namespace tolvex
