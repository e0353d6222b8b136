// A transaction's index in memory (live_order.h): when it is taken from the
// file, and how it goes back.
//
// When: from a transaction's first positional change that would shift
// entries on the file (an insertion or a deletion short of the end; in
// durable use, any insertion or deletion, so that its commit can go through
// the redo log: ops/logged_commit.h), while
// the order fits: 8 bytes an entry at most min(256 MiB, B), B the sort's
// budget (Tolvex::SetSortMemory; with none set, an index of up to 1 MiB so
// counted is kept without asking the system, a larger one as the sort asks
// it). Where it does not fit, or memory cannot be had, the change takes the
// file's path. Taking it reads nothing: a block of the index is read when a
// change lands in it (live_order.h).
//
// While the order is held, the positional changes, the reads and the
// overwrites go through it; the records' bytes go to their slots at once
// (journaled as ever) and the file's index is not touched. The index is
// written back, as one call of the transaction, by the commit, and before a
// sort, a compaction or an append of many records, which then work on the
// file as they always do; and before an insertion once the order holds more
// memory than it may, after which the transaction keeps to the file's path.
// A rollback drops it.
//
// The write-back journals the entries from the lowest one the order changed
// to the index's end (those the chain does not hold yet) as one record of
// the chain, then moves the file's own runs of entries to where they now
// lie and writes the entries held in memory (those the file does not have
// already), each once, in one store each (SlotFile::WriteEntryBytes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ops/engine_state.h"
#include "ops/live_order.h"
#include "store/slot_file.h"

namespace tolvex {

// The most the order may take, whatever the budget.
inline constexpr int64_t kMostOrderMemory = int64_t{256} << 20;
// What an order may take with no budget set and no question to the system.
inline constexpr int64_t kSmallOrder = int64_t{1} << 20;

// The order of the open transaction for a change that would shift `shift`
// entries of the file's index, taken now where the rule above says so; null
// for the file's path. Called after the change's Operation made its checks.
LiveOrder* OrderFor(const EngineState& st, int64_t shift);

// Where the open transaction's order holds more memory than it may, writes
// it back (WriteOrderOut), and the transaction's changes take the file's
// path from here on: 0, or 1 with the write-back's code.
int GiveUpOrderIfFull(const EngineState& st);

class Operation;

// 0 where a change of the order happened; else the failure of the call
// that asked it, through `op`: code 7 where memory could not be had, 8
// where the file could not be read.
int OrderOutcome(Operation& op, LiveOrder::Result result);

// Writes the open transaction's order back to the file's index and drops
// it, as one call of the transaction, journaled; before the commit
// (`committing` false) its failure is undone alone and the order kept, at
// the commit the transaction is then rolled back. 0, or 1 with the call's
// code (8; 7 when memory for its bookkeeping could not be had).
int WriteOrderOut(const EngineState& st, bool committing);

// The runs of `order` from its first changed entry on, in order of where
// they go (LiveOrder::ForEachRun); false when memory cannot be had.
bool CollectRuns(const LiveOrder& order, std::vector<LiveOrder::Run>* runs);

// Writes `runs` back: `move(from, to, count)` for the file's own runs,
// `write(to, count, bytes)` for those held in memory. The file's runs keep
// their order, so those that move up are moved from the last down and those
// that move down from the first up, each into entries already moved on or
// never needed again; the entries held here come last, into the places
// left. False at the first write that fails.
template <class Move, class Write>
bool WriteRunsBack(const std::vector<LiveOrder::Run>& runs, Move move, Write write) {
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
    if (r->bytes == nullptr && r->to > r->from && !move(r->from, r->to, r->count)) return false;
  }
  for (const LiveOrder::Run& r : runs) {
    if (r.bytes == nullptr && r.to < r.from && !move(r.from, r.to, r.count)) return false;
  }
  for (const LiveOrder::Run& r : runs) {
    if (r.bytes != nullptr && !write(r.to, r.count, r.bytes)) return false;
  }
  return true;
}

}  // namespace tolvex
