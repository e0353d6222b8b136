// Transactions: Begin, Commit and Rollback.
//
// Between Begin and Commit the file's header is never written: each call
// changes the counts in memory only, so until the commit the header on disk
// is the one the transaction began from. The calls' records form one chain
// in the journal (journal_record.h), each sealed (in durable mode, synced)
// before the writes it covers, and each saving only what the chain does not
// hold yet; a compaction's cut waits for the commit.
//
// The chain's first record saves the header. The commit: durable, the data
// is synced; the header is written (durable: synced); the chain is voided
// (durable: synced), which is what makes the transaction complete: a death
// before leaves a whole chain beside a file whose header differs from the
// old one in the counts at most, and the next open rolls it all back. A
// commit that owes a compaction's cut first seals a last record that
// carries the header about to be written (its mark) and the cut, as a
// single operation does: after the header, the next open finds the mark and
// only makes the cut. A transaction that wrote nothing inside the old length (only
// appends into new slots, in the default mode) has no chain at all: its
// commit changes the two counts in one store, as a single append does.
#include <cstring>
#include <new>

#include "format/format.h"
#include "journal/journal.h"
#include "ops/transaction.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

// Nothing is read or written here: the first change takes the state the
// transaction began from (transaction.h), after the checks every change
// makes (a rollback or a cut still owed is made first, and the file must
// hold its slots). So a transaction costs no system call of its own, and a
// Begin that succeeds costs a few stores: it is named (Enter) only on the
// way to a refusal, as no system call's errno can be left from it.
int Tolvex::Begin() {
  if (in_callback_) return Fail(kTolvexIoError);
  if (!in_use_ || read_only_ || tx_open_ || tx_ == nullptr) {
    Enter("Begin");
    if (!in_use_) return Fail(kTolvexNotInUse);
    if (read_only_) return RefuseReadOnly();  // a reader never writes a journal
    if (tx_open_) return Fail(kTolvexIoError);
    tx_.reset(new (std::nothrow) tolvex::Transaction);  // the first one, kept for the next
    if (tx_ == nullptr) return Fail(kTolvexNoMemory);
  }
  tx_->taken = tx_->journaled = tx_->cut_owed = tx_->doomed = false;
  if (!tx_->entries.empty()) tx_->entries.Clear();
  if (!tx_->data.empty()) tx_->data.Clear();
  tx_->begin_actual = NRegActual;
  tx_open_ = true;
  return 0;
}

int Tolvex::Rollback() {
  if (in_callback_) return Fail(kTolvexIoError);
  Enter("Rollback");
  if (!tx_open_) return Fail(kTolvexIoError);
  tx_open_ = false;
  const tolvex::Transaction* tx = tx_.get();
  NRegActual = tx->begin_actual;
  if (!tx->taken) return 0;  // nothing changed
  TolvexHeader = tx->begin;
  tolvex::SlotFile& f = *file_;
  // Owed when it fails: nothing is read or written until it is made.
  if ((journal_->in_chain() || journal_->stuck()) && !journal_->RollBack(f)) {
    return Fail(kTolvexIoError);
  }
  f.CutTo(tx->begin_length);
  return 0;
}

int Tolvex::Commit() {
  if (in_callback_) return Fail(kTolvexIoError);
  Enter("Commit");
  if (!tx_open_) return Fail(kTolvexIoError);
  if (tx_->doomed) {
    Rollback();
    return Fail(kTolvexIoError);
  }
  tolvex::Transaction& tx = *tx_;
  if (!tx.taken) {  // nothing changed
    tx_open_ = false;
    return 0;
  }
  tolvex::SlotFile& f = *file_;
  // Unchanged until the rollback of a failure, after which it is not used.
  const Header& done = TolvexHeader;
  const int64_t slots_end = tolvex::FileLength(done.NRegTotal, done.SizeReg);
  const int64_t cut = tx.cut_owed ? slots_end : -1;
  auto undo = [this] {
    Rollback();
    return Fail(kTolvexIoError);
  };

  if (!tx.journaled && !durable_) {
    // Nothing inside the old length was written, and only the counts
    // change (or stay, when every call failed): they land in one store, and
    // then the file is the new one.
    if (!f.WriteCounts(done.NRegistros, done.NRegTotal)) {
      f.WriteHeader(tx.begin);
      return undo();
    }
    tx_open_ = false;
    if (cut >= 0) f.CutTo(cut);
    return 0;
  }
  // A chain begins with a record that saves the header (here: a durable
  // transaction that only appended), and a cut owed needs the mark.
  const bool first = !tx.journaled;
  if (first) {
    if (!journal_->BeginChain(tx.begin, tx.begin_length)) return undo();
    tx.journaled = true;
  }
  // Durable: everything the transaction wrote is on the disk before the
  // header that declares it complete, and the header before the chain
  // gives way.
  if ((durable_ && !f.Sync()) ||
      ((first || cut >= 0) &&
       (!journal_->BeginSegment() || (first && !journal_->SaveBytes(f, 0, tolvex::kHeaderSize)) ||
        !journal_->Seal(cut >= 0 ? &done : nullptr, cut))) ||
      !f.WriteHeader(done) || (durable_ && !f.Sync())) {
    return undo();
  }
  if (cut < 0) {
    // The voided chain is what makes the transaction complete; a voiding
    // that fails leaves the chain to roll back.
    if (!journal_->End()) {
      tx_open_ = false;
      TolvexHeader = tx.begin;
      NRegActual = tx.begin_actual;
      if (journal_->RollBack(f)) f.CutTo(tx.begin_length);
      return Fail(kTolvexIoError);
    }
    tx_open_ = false;
    // Not known to be on the disk, though complete here: code 8, new state.
    if (durable_ && !journal_->Sync()) return Fail(kTolvexIoError);
    return 0;
  }
  tx_open_ = false;
  // The header is in place: a cut that fails leaves a sound file, longer
  // than its slots, and the cut is owed.
  if (!journal_->Finish(f)) return Fail(kTolvexIoError);
  return 0;
}
