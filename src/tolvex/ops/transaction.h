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
#include <memory>
#include <utility>
#include <vector>

#include "format/format.h"
#include "journal/journal_format.h"
#include "ops/engine_state.h"
#include "ops/live_order.h"
#include "store/slot_file.h"

namespace tolvex {

class Journal;

// A set of numbers as disjoint, non-touching runs [first, end).
class Runs {
 public:
  // The end of the run that holds k, or k itself when none does.
  int64_t EndOf(int64_t k) const;
  // The first number of the first run that starts after k (INT64_MAX when
  // none does).
  int64_t NextAfter(int64_t k) const;
  // The first number in [first, end) that neither `a` nor `b` holds, or
  // `end`; then, in *stop, where the run of such numbers from it ends.
  // Allocates nothing, so that asking what is saved cannot fail.
  static int64_t FirstMissing(const Runs& a, const Runs& b, int64_t first, int64_t end,
                              int64_t* stop);
  // False (the set as it was) when memory cannot be had.
  bool Add(int64_t first, int64_t end);
  // False (with some of them added, none of its own lost) when memory
  // cannot be had.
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
  // The index in memory while the positional changes go through it, the
  // memory it may take, and whether it outgrew that (ops/order_io.h).
  std::unique_ptr<LiveOrder> order;
  int64_t order_memory = 0;
  bool order_given_up = false;
  // In durable use, the changes made in the order alone, as the shifts the
  // file would have made, for the commit's redo record (ops/logged_commit.h),
  // and whether one of them could not be kept.
  std::vector<journal_record::LogShift> shifts;
  bool shifts_lost = false;

  // Begins the chain of records in `journal`, from the state the
  // transaction began in, where it has not begun; *first tells whether
  // this call began it.
  bool StartChain(Journal& journal, bool* first);
  // Begins the chain's next record; the chain's first (`first`) saves the
  // header of `file`, which the commit overwrites.
  static bool NextRecord(Journal& journal, SlotFile& file, bool first);
};

// The end of a transaction, Rollback or Commit, as a writer's scope of its
// own over the object's state: between Begin and Commit the file's header is
// never written (each call changes the counts in memory only), so until the
// commit the header on disk is the one the transaction began from. The
// calls' records form one chain in the journal (journal_reader.h), each
// sealed (in durable mode, synced) before the writes it covers, and each
// saving only what the chain does not hold yet; a compaction's cut waits for
// the commit.
class TransactionScope {
 public:
  explicit TransactionScope(const EngineState& st) : st_(st), scope_(st.file) {}
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  // Ends the open transaction and puts the file back byte for byte as it
  // was at Begin, its length included, and the counts and current record
  // with it: 0, or 1 with code 8 when the rollback failed and is owed
  // (nothing is read or written until it is made).
  int Rollback();

  enum class Outcome {
    kCommitted,  // complete, on the disk in durable use
    kFailed,     // ended, with the failure to report (code 8): complete
                 // here though not known to be on the disk, a cut still
                 // owed, or already rolled back
    kRollBack,   // nothing complete: the transaction is to be rolled back,
                 // then the failure reported
  };
  // The commit of an open transaction that no failure doomed. The chain's
  // first record saves the header; durable, the data is synced; the header
  // is written (durable: synced); the chain is voided (durable: synced),
  // which is what makes the transaction complete: a death before leaves a
  // whole chain beside a file whose header differs from the old one in the
  // counts at most, and the next open rolls it all back. A commit that owes
  // a compaction's cut first seals a last record that carries the header
  // about to be written (its mark) and the cut, as a single operation does:
  // after the header, the next open finds the mark and only makes the cut.
  // A transaction that wrote nothing inside the old length (only appends
  // into new slots, in the default mode) has no chain at all: its commit
  // changes the two counts in one store, as a single append does.
  Outcome Commit();
  // In durable use, the commit of a transaction that wrote nothing to the
  // file yet, its changes all in its index in memory (see
  // ops/logged_commit.h), as one record of the redo log and one sync, then
  // the writes in place: false, nothing done, where it cannot take that
  // path; else true with the outcome in *outcome (kFailed: rolled back).
  bool CommitThroughLog(Outcome* outcome);

 private:
  EngineState st_;
  SlotFile::WriteScope scope_;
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
  // One of the calls above failed for want of memory.
  bool out_of_memory() const { return out_of_memory_; }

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
  bool out_of_memory_ = false;
};

}  // namespace tolvex
