// A transaction's index in memory (live_order.h): when it is taken from the
// file, and how it goes back.
//
// When: a positional change inside a transaction (an insertion or deletion
// that would shift entries on the file) takes the order once the shifts
// made on the file in this transaction, its own included, would move more
// than kShiftsBeforeOrder times as many entries as the file holds live
// records. Taking the order, and writing it back, costs about four shifts
// of the whole index (a read of it, the write-out, the memory); so a
// transaction of one change, or of a few, or of changes near the end, keeps
// the file's path, and one of many pays once for the order instead of a
// shift per change. The order is taken
// only while it fits: 8 bytes an entry at most min(256 MiB, B), B the
// sort's budget (Tolvex::SetSortMemory), and only from a sound index (every
// live entry live, every free one free). Where it does not fit, memory
// cannot be had or the index is not sound, the change takes the file's path
// and the shifts count again from zero.
//
// While the order is held, the positional changes, the reads and the
// overwrites go through it; the records' bytes go to their slots at once
// (journaled as ever) and the file's index is not touched. The index is
// written back, as one call of the transaction, by the commit, and before a
// sort, a compaction or an append of many records, which then work on the
// file as they always do; and before an insertion that would take the order
// past its cap. A rollback drops it.
#pragma once

#include <cstdint>
#include <memory>

#include "ops/engine_state.h"
#include "ops/live_order.h"
#include "store/slot_file.h"

namespace tolvex {

// The most the order may take, whatever the budget.
inline constexpr int64_t kMostOrderMemory = int64_t{256} << 20;
// How many times the live records a transaction's shifts on the file move
// before its positional changes take the order (see above).
inline constexpr int64_t kShiftsBeforeOrder = 2;

// The order of the open transaction for a change at index `from` that would
// shift `shift` entries of the file's index, taken now where the rule above
// says so; null for the file's path. Called after the change's Operation
// made its checks.
LiveOrder* OrderFor(const EngineState& st, int64_t from, int64_t shift);

// Whether the open transaction holds an order that `more` entries more
// would take past its cap.
bool OrderOverflows(const Transaction* tx, int64_t more);

// Writes the open transaction's order to the file's index and drops it, as
// one call of the transaction (journaled, its failure undone alone: the
// order is then kept): every entry from the lowest one it changed to the
// index's end that differs from the file's is written once. 0, or 1 with
// the call's code (8; 7 when the journal's bookkeeping found no memory).
int WriteOrderOut(const EngineState& st);

}  // namespace tolvex
