// The operation scope: the checks before a structural operation, the
// journal's record around it, and the way out of it on every path.
#include "operation.h"

#include "format.h"

namespace tolvex {

Operation::Operation(Tolvex& db) : db_(db), saved_(db.TolvexHeader) {
  saved_actual_ = db.NRegActual;
  if (!db.in_use_) {
    status_ = db.Fail(5);
    done_ = true;
    return;
  }
  if (db.read_only_) {
    status_ = db.RefuseReadOnly();
    done_ = true;
    return;
  }
  journal_ = db.journal_.get();
  // A file cut short underneath (by another process, after a fault) would
  // grow back sparsely, with zero entries, under any write: nothing is
  // written while it holds fewer bytes than its slots.
  SlotFile& f = *db.file_;
  f.NewOperation();
  if (!journal_->Settle(f) || !f.Length(&length_) ||
      length_ < FileLength(saved_.NRegTotal, saved_.SizeReg)) {
    status_ = db.Fail(8);
    done_ = true;
  }
}

Operation::~Operation() {
  if (!done_) Fail(8);
}

bool Operation::Begun() {
  if (!begun_) begun_ = journal_->Begin(saved_, length_);
  return begun_;
}

bool Operation::SaveEntries(int64_t first, int64_t count) {
  return Begun() && journal_->SaveEntries(file(), first, count);
}

bool Operation::SaveData(int64_t first, int64_t count) {
  return Begun() && journal_->SaveData(file(), first, count);
}

bool Operation::SaveBytes(int64_t offset, int64_t n) {
  return Begun() && journal_->SaveBytes(file(), offset, n);
}

bool Operation::Start(const Header* commit, int64_t cut_length) {
  if (commit != nullptr) {
    commit_ = *commit;
    has_commit_ = true;
  }
  started_ = Begun() && journal_->Seal(commit, cut_length);
  return started_;
}

bool Operation::StartAppend(int32_t registros, int32_t total) {
  if (db_.durable_ || begun_ || journal_->needed()) return false;
  commit_registros_ = registros;
  commit_total_ = total;
  journaled_ = false;
  started_ = true;
  return true;
}

void Operation::UndoAppend() {
  // Only the counts can have changed inside the old length, and only if
  // their own write failed part-way; what lies past it goes with the cut.
  // Should even the cut fail, the engine takes the file for its old length
  // and the close (or the next open) cuts it.
  SlotFile& f = file();
  if (counts_tried_) f.WriteHeader(saved_);
  if (!f.SetLength(length_)) f.AssumeLength(length_);
}

int Operation::Fail(int code) {
  // When even the rollback fails, it is owed: the next operation, or the
  // next open, makes it before anything else.
  if (started_ && !done_) {
    if (journaled_) {
      journal_->RollBack(file());
    } else {
      UndoAppend();
    }
  }
  done_ = true;
  db_.TolvexHeader = saved_;
  db_.NRegActual = saved_actual_;
  status_ = db_.Fail(code);
  return status_;
}

int Operation::Commit() {
  if (!started_) return Skip();
  // Durable: the data reaches the disk before the header (or the voiding)
  // that declares it whole, and the header before the record is given up.
  const bool durable = db_.durable_;
  if (durable && !file().Sync()) return Abort();
  if (!journaled_) {
    counts_tried_ = true;
    if (!file().WriteCounts(commit_registros_, commit_total_)) return Abort();
    done_ = true;
    db_.TolvexHeader.NRegistros = commit_registros_;
    db_.TolvexHeader.NRegTotal = commit_total_;
    return status_;
  }
  if (!has_commit_) {
    // No header tells that the operation is complete: only the voided
    // record does, or the next open would roll it back.
    if (!journal_->End()) return Abort();
    done_ = true;
    // Not known to be on the disk, though complete here: code 8, new state.
    if (durable && !journal_->Sync()) status_ = db_.Fail(8);
    return status_;
  }
  if (!file().WriteHeader(commit_) || (durable && !file().Sync())) return Abort();
  done_ = true;
  db_.TolvexHeader = commit_;
  // The header is in place: a cut that fails leaves a sound file, longer
  // than its slots, and the cut is owed.
  if (!journal_->Finish(file())) status_ = db_.Fail(8);
  return status_;
}

int Operation::Skip() {
  done_ = true;
  return 0;
}

}  // namespace tolvex
