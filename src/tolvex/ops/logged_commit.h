// A durable transaction's commit as one record of the redo log
// (journal/redo_log.h) and one sync.
//
// In durable use a transaction takes its index in memory at its first
// insertion or deletion (order_io.h). A deletion there writes nothing to the
// file and begins no chain of the journal (Operation::StartUnwritten); it is
// kept here as the shift the file's own path would have made. While every
// change of the transaction was such a one, nothing of the file has been
// written since Begin, so a power cut at any point before the commit finds
// the file as it was. The commit then appends one redo record (the shifts in
// order and the header), syncs the log once, and only then writes the index
// back in place and the header, syncing nothing more: replay makes the same
// writes from the shifts, as it does for a single deletion. The checkpoint
// rule is that of the single changes.
//
// Any other change (an insertion, an overwrite, a sort, a compaction, an
// append, the order given up for memory) begins the transaction's chain as
// ever, after a checkpoint of the log; from then on the transaction and its
// commit are today's, the shifts kept here unused.
#pragma once

#include <cstdint>

#include "ops/engine_state.h"
#include "ops/live_order.h"

namespace tolvex {

// In durable use, keeps for the open transaction's commit that its order
// just made the file's shift of entries first .. last by `delta`, with the
// entry now at `edge_at` in `order` written at its open end. Where memory
// for it cannot be had, the commit takes the journal.
void KeepShift(const EngineState& st, const LiveOrder& order, int64_t first, int64_t last,
               int delta, int64_t edge_at);

}  // namespace tolvex
