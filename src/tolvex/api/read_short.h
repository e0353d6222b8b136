// Reading's short path on a mapped file as a call of the object: the view's
// outcome (store/mapped_read.h) turned into the object's status and current
// record, the entry taken from a transaction's order where one is kept in
// memory. LeeReg and the sort both take it, inline.
#pragma once

#include <cerrno>

#include "format/format.h"
#include "ops/live_order.h"
#include "ops/transaction.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

namespace tolvex {

// The record at `pos` where a transaction keeps the index in memory
// (ops/order_io.h): its entry from the order, its bytes from the view, as
// ReadInView takes them.
inline MappedRead ReadThroughOrder(SlotFile& f, const LiveOrder& order, int32_t pos, int32_t live,
                                   int32_t total, int32_t size, unsigned char* out) {
  if (pos < 0 || pos >= live) return MappedRead::kLongPath;
  int64_t original = 0;
  BTree entry;
  if (const uint8_t* held = order.Locate(pos, &original)) {
    entry = DecodeEntry(held);
  } else {
    // The file's own entry stands there, where the file has it still.
    const FileView& view = f.view();
    const int64_t at = EntryOffset(original, size);
    if (view.data == nullptr || at + kEntrySize > view.length) return MappedRead::kLongPath;
    entry = DecodeEntry(view.data + at);
  }
  if (!Usable(entry, total)) return f.ViewHeld() ? MappedRead::kRefused : MappedRead::kFault;
  return DataInView(f, entry.pos, size, out, f.scratch());
}

}  // namespace tolvex

// The short path's outcome as a read's: 0, or 1 with code 4 (the entry
// refused, the current record moved to `pos` as a read moves it) or 8 (a
// fault, the current record as it was); -1 for the long path. The caller
// has made sure a file is in use and nothing is left to undo. No system
// call is behind either failure, so none is reported with it.
inline int Tolvex::ReadShort(unsigned char* buf, int32_t pos) {
  const int32_t live = TolvexHeader.NRegistros, total = TolvexHeader.NRegTotal;
  const int32_t size = TolvexHeader.SizeReg;
  const tolvex::MappedRead read =
      tx_open_ && tx_->order
          ? tolvex::ReadThroughOrder(*file_, *tx_->order, pos, live, total, size, buf)
          : tolvex::ReadInView(*file_, pos, live, total, size, buf, file_->scratch());
  switch (read) {
    case tolvex::MappedRead::kDone:
      NRegActual = pos;
      return 0;
    case tolvex::MappedRead::kRefused:
      NRegActual = pos;
      errno = 0;
      return Fail(kTolvexBadPosition);
    case tolvex::MappedRead::kFault:
      errno = 0;
      return Fail(kTolvexIoError);
    case tolvex::MappedRead::kLongPath:
      break;
  }
  return -1;
}
