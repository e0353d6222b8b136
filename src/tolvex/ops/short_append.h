// The short path of an append into a new slot, a light scope of its own: for
// InsReg at the end in the default mode outside a transaction, where the file
// holds exactly its slots and no record of the journal or the redo log is
// pending, which is the case Operation::StartAppend starts without a record.
// The long path's checks, writes and way back, in its order (the entry, the
// record, the two counts in one store; on a failure the old header where the
// counts were tried, and the cut back to the old length), without an
// Operation's bookkeeping for the journal, the redo log and transactions,
// which such an append never uses. kLongPath when the long path must take
// it, nothing having been written.
#pragma once

#include <cstdint>

#include "format/format.h"
#include "journal/journal.h"
#include "store/slot_file.h"
#include "tolvex/error.h"

namespace tolvex {

class ShortAppend {
 public:
  enum Outcome {
    kAppended,  // the record is the file's last; *h holds the new counts
    kFailed,    // nothing of it is left; *code says why
    kLongPath,  // nothing written: the long path takes it
  };
  static Outcome Write(SlotFile& f, Journal& j, Header* h, const void* dato, int* code) {
    const Header saved = *h;
    const int32_t n = saved.NRegistros;
    if (saved.NRegTotal != n || n == INT32_MAX || j.needed() || j.redo().owed()) return kLongPath;
    SlotFile::WriteScope scope(&f);
    f.NewOperation();
    int64_t length = 0;
    if (!j.Settle(f) || !f.Length(&length) || HeaderFaults(saved, length) != kHeaderFits ||
        length != FileLength(n, saved.SizeReg)) {
      return kLongPath;
    }
    j.redo().Dirty();
    bool counts_tried = false;
    if (f.WriteEntry(n, BTree{kLiveCode, n}) && f.WriteData(n, dato)) {
      counts_tried = true;
      if (f.WriteCounts(n + 1, n + 1)) {
        h->NRegistros = n + 1;
        h->NRegTotal = n + 1;
        return kAppended;
      }
    }
    if (counts_tried) f.WriteHeader(saved);
    f.CutOrAssume(length);
    *code = j.out_of_memory() ? kTolvexNoMemory : kTolvexIoError;
    return kFailed;
  }
};

}  // namespace tolvex
