// Transactions: Begin, Commit and Rollback.
//
// Between Begin and Commit the file's header is never written: each call
// changes the counts in memory only, so until the commit the header on disk
// is the one the transaction began from. The calls' records form one chain
// in the journal (journal_record.h), each sealed (in durable mode, synced)
// before the writes it covers, and each saving only what the chain does not
// hold yet; a compaction's cut waits for the commit.
//
// The commit is a single operation's commit: durable, the data is synced;
// the chain's last record, which saves the header and carries the header
// about to be written (its mark) and the cut, is sealed; the header is
// written (durable: synced); the cut is made and the chain voided. A death
// before the header lands leaves a file whose header is the old one (or
// torn between it and the mark), which the next open rolls back with the
// whole chain; after it, the next open finds the mark and only makes a cut
// still owed. A transaction that wrote nothing inside the old length (only
// appends into new slots, in the default mode) has no chain at all: its
// commit changes the two counts in one store, as a single append does.
#include <cstring>

#include "format.h"
#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"
#include "transaction.h"

int Tolvex::Begin() {
  Enter("Begin");
  if (!in_use_) return Fail(kTolvexNotInUse);
  if (read_only_) return RefuseReadOnly();  // a reader never writes a journal
  if (tx_ != nullptr) return Fail(kTolvexIoError);
  // A rollback or a cut still owed is made first; the transaction starts
  // from a whole file of at least its slots.
  int64_t length = 0;
  if (!journal_->Settle(*file_) || !file_->Length(&length) ||
      length < tolvex::FileLength(TolvexHeader.NRegTotal, TolvexHeader.SizeReg)) {
    return Fail(kTolvexIoError);
  }
  auto tx = std::make_unique<tolvex::Transaction>();
  tx->begin = TolvexHeader;
  tx->begin_actual = NRegActual;
  tx->begin_length = length;
  tx_ = std::move(tx);
  return 0;
}

int Tolvex::Rollback() {
  Enter("Rollback");
  if (tx_ == nullptr) return Fail(kTolvexIoError);
  const std::unique_ptr<tolvex::Transaction> tx = std::move(tx_);
  TolvexHeader = tx->begin;
  NRegActual = tx->begin_actual;
  tolvex::SlotFile& f = *file_;
  // Owed when it fails: nothing is read or written until it is made.
  if ((journal_->in_chain() || journal_->stuck()) && !journal_->RollBack(f)) {
    return Fail(kTolvexIoError);
  }
  int64_t length = 0;
  if (f.Length(&length) && length > tx->begin_length && !f.SetLength(tx->begin_length)) {
    f.AssumeLength(tx->begin_length);
  }
  return 0;
}

int Tolvex::Commit() {
  Enter("Commit");
  if (tx_ == nullptr) return Fail(kTolvexIoError);
  if (tx_->doomed) {
    Rollback();
    return Fail(kTolvexIoError);
  }
  tolvex::Transaction& tx = *tx_;
  tolvex::SlotFile& f = *file_;
  const Header done = TolvexHeader;
  const int64_t slots_end = tolvex::FileLength(done.NRegTotal, done.SizeReg);
  const int64_t cut = tx.cut_owed ? slots_end : -1;
  auto undo = [this] {
    Rollback();
    return Fail(kTolvexIoError);
  };

  if (!tx.journaled && !durable_) {
    // Nothing inside the old length was written, and only the counts
    // change: they land in one store, and then the file is the new one.
    if ((done.NRegistros != tx.begin.NRegistros || done.NRegTotal != tx.begin.NRegTotal) &&
        !f.WriteCounts(done.NRegistros, done.NRegTotal)) {
      f.WriteHeader(tx.begin);
      return undo();
    }
    tx_.reset();
    int64_t length = 0;
    if (cut >= 0 && f.Length(&length) && length > cut && !f.SetLength(cut)) f.AssumeLength(cut);
    return 0;
  }
  if (!tx.journaled) {
    if (!journal_->BeginChain(tx.begin, tx.begin_length)) return undo();
    tx.journaled = true;
  }
  // Durable: everything the transaction wrote is on the disk before the
  // mark that declares it complete; the header before the chain gives way.
  if ((durable_ && !f.Sync()) || !journal_->BeginSegment() ||
      !journal_->SaveBytes(f, 0, tolvex::kHeaderSize) || !journal_->Seal(&done, cut) ||
      !f.WriteHeader(done) || (durable_ && !f.Sync())) {
    return undo();
  }
  tx_.reset();
  // The header is in place: a cut that fails leaves a sound file, longer
  // than its slots, and the cut is owed.
  if (!journal_->Finish(f)) return Fail(kTolvexIoError);
  return 0;
}
