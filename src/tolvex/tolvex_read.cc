// Reading and overwriting one record by logical position.
//
// Two transfers: the 5-byte entry at the position, then the record's bytes in
// the slot that the entry names. Neither touches the index or the header. An
// overwrite is refused, like every write, while the file holds fewer bytes
// than its slots. It is journaled only in durable mode, where it is an
// Operation like the structural ones, so a power cut never leaves it torn;
// otherwise it writes its one region directly.
#include "format.h"
#include "journal.h"
#include "operation.h"
#include "slot_file.h"
#include "tolvex.h"

namespace {

// The entry must be live and name a slot the header counts; anything else is
// a damaged index, refused before any record byte moves.
bool Usable(const BTree& entry, int32_t total) {
  return entry.code == tolvex::kLiveCode && entry.pos >= 0 && entry.pos < total;
}

}  // namespace

int Tolvex::LocateReg(int32_t pos, int32_t* slot) {
  if (in_callback_) return Fail(kTolvexIoError);
  if (!in_use_) return Fail(kTolvexNotInUse);
  // A half-changed index is never read: a rollback still owed is made first.
  if (journal_->stuck() && !journal_->Settle(*file_)) return Fail(kTolvexIoError);
  if (pos < 0 || pos >= TolvexHeader.NRegistros) return Fail(kTolvexBadPosition);
  // The position becomes the current record before its entry is examined,
  // and stays so when the entry is refused; a failed transfer puts it back.
  const int32_t before = NRegActual;
  NRegActual = pos;
  BTree entry;
  if (!file_->ReadEntry(pos, &entry)) {
    NRegActual = before;
    return Fail(kTolvexIoError);
  }
  if (!Usable(entry, TolvexHeader.NRegTotal)) return Fail(kTolvexBadPosition);
  *slot = entry.pos;
  return 0;
}

int Tolvex::LeeReg(void* dato, int32_t pos) {
  const int32_t before = NRegActual;
  int32_t slot;
  if (LocateReg(pos, &slot) != 0) return 1;
  if (!file_->ReadData(slot, dato)) {
    NRegActual = before;
    return Fail(kTolvexIoError);
  }
  return 0;
}

int Tolvex::EscribeReg(const void* dato, int32_t pos) {
  const int32_t before = NRegActual;
  int32_t slot;
  if (LocateReg(pos, &slot) != 0) return 1;
  // The operation's checks include the length; its failures put the current
  // record back as it was before this call.
  tolvex::Operation op(*this);
  if (op.status() == 0) {
    if (!(op.StartOverwrite() || (op.SaveData(slot, 1) && op.Start(nullptr))) ||
        !op.WriteData(slot, dato)) {
      op.Abort();
    } else {
      op.Commit();
    }
  }
  if (op.status() == 0) return 0;
  NRegActual = before;
  return 1;
}
