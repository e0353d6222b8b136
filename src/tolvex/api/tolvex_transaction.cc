// Transactions: Begin here, Commit and Rollback through the transaction's
// scope (ops/transaction.h), which holds how they keep the file whole.
#include <new>

#include "format/format.h"
#include "ops/order_io.h"
#include "ops/transaction.h"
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
  tx_->taken = tx_->journaled = tx_->cut_owed = tx_->doomed = tx_->order_given_up = false;
  if (!tx_->entries.empty()) tx_->entries.Clear();
  if (!tx_->data.empty()) tx_->data.Clear();
  tx_->order.reset();
  tx_->shifts.clear();
  tx_->shifts_lost = false;
  tx_->begin_actual = NRegActual;
  tx_open_ = true;
  return 0;
}

int Tolvex::Rollback() {
  if (in_callback_) return Fail(kTolvexIoError);
  Enter("Rollback");
  if (!tx_open_) return Fail(kTolvexIoError);
  return tolvex::TransactionScope(State()).Rollback();
}

int Tolvex::Commit() {
  if (in_callback_) return Fail(kTolvexIoError);
  Enter("Commit");
  if (!tx_open_) return Fail(kTolvexIoError);
  if (tx_->doomed) {
    Rollback();
    return Fail(kTolvexIoError);
  }
  tolvex::TransactionScope::Outcome outcome{};
  if (!tolvex::TransactionScope(State()).CommitThroughLog(&outcome)) {
    // The index kept in memory goes to the file first, as a call of the
    // transaction; should it fail, the transaction is rolled back whole.
    if (tx_->order && tolvex::WriteOrderOut(State(), true) != 0) {
      const int code = lError;
      Rollback();
      return Fail(code);
    }
    outcome = tolvex::TransactionScope(State()).Commit();
  }
  switch (outcome) {
    case tolvex::TransactionScope::Outcome::kCommitted:
      return 0;
    case tolvex::TransactionScope::Outcome::kFailed:
      return Fail(kTolvexIoError);
    case tolvex::TransactionScope::Outcome::kRollBack:
      break;
  }
  Rollback();
  return Fail(kTolvexIoError);
}
