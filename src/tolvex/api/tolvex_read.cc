// Reading and overwriting one record by logical position.
//
// Two transfers: the 5-byte entry at the position, then the record's bytes in
// the slot that the entry names. Neither touches the index or the header. An
// overwrite is refused, like every write, while the file holds fewer bytes
// than its slots. It is journaled only in durable mode, where it is an
// Operation like the structural ones, so a power cut never leaves it torn;
// otherwise it writes its one region directly.
//
// An overwrite in the default mode outside a transaction takes a short path
// of the same kind on a mapped file: the entry, the length check, one copy
// into the mapping, the fault flag.
//
// A read from a mapped file takes a short path (bounds, the entry and its
// checks, one copy, the fault flag), the record loaded whole (into registers
// or, for other sizes, the engine's own buffer) before any byte of it is
// stored into the caller's, so a fault part-way through leaves the caller's
// buffer untouched.
#include <cerrno>

#include "api/read_short.h"
#include "format/format.h"
#include "journal/journal.h"
#include "ops/file_lifetime.h"
#include "ops/operation.h"
#include "ops/transaction.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

using tolvex::Usable;

int Tolvex::LocateReg(int32_t pos, int32_t* slot) {
  if (in_callback_) return Fail(kTolvexIoError);
  if (!in_use_) return Fail(kTolvexNotInUse);
  // A half-changed index is never read: a rollback still owed is made first.
  if (journal_->stuck() && !tolvex::FileLifetime::Settle(*journal_, *file_)) {
    return Fail(kTolvexIoError);
  }
  if (pos < 0 || pos >= TolvexHeader.NRegistros) return Fail(kTolvexBadPosition);
  // The position becomes the current record before its entry is examined,
  // and stays so when the entry is refused; a failed transfer puts it back.
  const int32_t before = NRegActual;
  NRegActual = pos;
  BTree entry;
  uint8_t held[tolvex::kEntrySize];
  if (tx_open_ && tx_->order) {  // a transaction's index in memory
    if (!tx_->order->Get(pos, held)) {
      NRegActual = before;
      return Fail(kTolvexIoError);
    }
    entry = tolvex::DecodeEntry(held);
  } else if (!file_->ReadEntry(pos, &entry)) {
    NRegActual = before;
    return Fail(kTolvexIoError);
  }
  if (!Usable(entry, TolvexHeader.NRegTotal)) return Fail(kTolvexBadPosition);
  *slot = entry.pos;
  return 0;
}

int Tolvex::LeeReg(void* dato, int32_t pos) {
  // The short path makes no system call, so errno is cleared (Enter) only
  // on its way to a failure or to the long path.
  call_ = "LeeReg";
  if (dato == nullptr) {
    Enter("LeeReg");
    return RefuseNull();
  }
  const int32_t before = NRegActual;
  // Mapped, with nothing left to undo: the short path, with the same checks
  // as the long one in the same order (the position is the current record
  // once its entry is read, and stays so when the entry is refused; a fault
  // leaves it as it was). The record is loaded whole before any byte of it
  // reaches the caller's buffer (mapped_read.h), so that buffer is untouched
  // when a fault strikes part-way through.
  if (in_use_ && !in_callback_ && !journal_->stuck()) {
    const int status = ReadShort(static_cast<unsigned char*>(dato), pos);
    if (status >= 0) return status;
  }
  Enter("LeeReg");
  int32_t slot;
  if (LocateReg(pos, &slot) != 0) return 1;
  if (!file_->ReadData(slot, dato)) {
    NRegActual = before;
    return Fail(kTolvexIoError);
  }
  return 0;
}

int Tolvex::EscribeReg(const void* dato, int32_t pos) {
  Enter("EscribeReg");
  if (in_use_ && read_only_) return RefuseReadOnly();
  if (dato == nullptr) return RefuseNull();
  if (in_use_ && !in_callback_ && !durable_ && !tx_open_ && !journal_->needed()) {
    switch (tolvex::ShortOverwrite::Write(*file_, TolvexHeader,
                                          static_cast<const unsigned char*>(dato), pos)) {
      case tolvex::ShortOverwrite::kWritten:
        NRegActual = pos;
        return 0;
      case tolvex::ShortOverwrite::kFault:  // the current record as it was
        errno = 0;                          // no system call is behind it
        return Fail(kTolvexIoError);
      case tolvex::ShortOverwrite::kLongPath:
        break;
    }
  }
  const int32_t before = NRegActual;
  int32_t slot;
  if (LocateReg(pos, &slot) != 0) return 1;
  // The operation's checks include the length; its failures put the current
  // record back as it was before this call.
  tolvex::Operation op(State());
  if (op.status() == 0) {
    if (!(op.StartOverwrite() ||
          (op.SaveData(slot, 1, tolvex::Journal::Writes::Of(dato, TolvexHeader.SizeReg)) &&
           op.Start(nullptr))) ||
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

int Tolvex::SlotReg(int32_t pos, int32_t* slot) {
  Enter("SlotReg");
  if (slot == nullptr) return RefuseNull();
  const int32_t before = NRegActual;
  const int status = LocateReg(pos, slot);
  NRegActual = before;
  return status;
}
