// The commit of a durable transaction held in memory, through the redo log.
#include "ops/logged_commit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "format/format.h"
#include "journal/journal.h"
#include "journal/redo_log.h"
#include "ops/order_io.h"
#include "ops/transaction.h"
#include "store/slot_file.h"

namespace tolvex {

void KeepShift(const EngineState& st, const LiveOrder& order, int64_t first, int64_t last,
               int delta, int64_t edge_at) {
  Transaction* tx = st.open_tx();
  if (!st.durable || tx == nullptr || tx->shifts_lost) return;
  journal_record::LogShift shift{first, last, delta, {}};
  if (!order.Get(edge_at, shift.edge)) {
    tx->shifts_lost = true;
    return;
  }
  try {
    tx->shifts.push_back(shift);
  } catch (const std::bad_alloc&) {
    tx->shifts_lost = true;
  }
}

bool TransactionScope::CommitThroughLog(Outcome* outcome) {
  Transaction& tx = *st_.tx;
  Journal& journal = *st_.journal;
  RedoLog& log = journal.redo();
  if (!st_.durable || !tx.taken || tx.journaled || tx.cut_owed || tx.shifts_lost || !log.usable() ||
      journal.stuck()) {
    return false;
  }
  SlotFile& f = *st_.file;
  const Header& done = *st_.header;
  int64_t length = 0;
  if (!f.Length(&length)) return false;
  uint8_t mark[kHeaderSize];
  EncodeHeader(done, mark);
  journal_record::LogRedo redo;
  ChangeUndo undo;
  std::vector<LiveOrder::Run> runs;
  try {
    if (tx.order && !CollectRuns(*tx.order, &runs)) return false;
    redo.length = length;
    redo.mark = mark;
    redo.shifts = tx.shifts;
    // Should the writes in place fail, the log without this record puts
    // the entries back (its images hold every one a shift moves); the
    // header is put back from here.
    std::vector<uint8_t> header(kHeaderSize);
    EncodeHeader(tx.begin, header.data());
    undo.bytes.emplace_back(0, std::move(header));
    undo.length = length;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!log.AppendOrCheckpoint(f, tx.begin, length, redo, false)) {
    // Nothing was written in place: the journal takes the commit, unless
    // the log's sync failed, which is reported, never tried again.
    if (!log.sync_failed()) return false;
    *outcome = Outcome::kRollBack;
    return true;
  }
  const bool written =
      WriteRunsBack(
          runs, [&f](int64_t from, int64_t to, int64_t n) { return f.MoveEntries(from, to, n); },
          [&f](int64_t to, int64_t n, const uint8_t* e) {
            return f.WriteChangedEntries(to, n, e);
          }) &&
      f.WriteHeader(done);
  *st_.tx_open = false;
  tx.order.reset();
  if (!written) {
    // Rolled back; should even that fail, it is owed (RedoLog::Settle).
    *st_.header = tx.begin;
    *st_.current = tx.begin_actual;
    log.Undo(f, std::move(undo));
    *outcome = Outcome::kFailed;
    return true;
  }
  // A checkpoint that fails is tried again after the next change.
  if (log.full()) log.Checkpoint(f);
  *outcome = Outcome::kCommitted;
  return true;
}

}  // namespace tolvex
