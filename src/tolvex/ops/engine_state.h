// What the engine object holds that its scopes (an operation, the short
// overwrite, a transaction's end) read and change, handed to each scope by
// the object (Tolvex::State), so that no scope reaches into the object: the
// data file and its journal, the header and the current record as the object
// holds them, the transaction, the mode and the object's failure report.
#pragma once

#include <cstdint>

#include "tolvex/error.h"
#include "tolvex/file_format.h"

namespace tolvex {

class Journal;
class SlotFile;
struct Transaction;

struct EngineState {
  SlotFile* file;    // the data file while one is in use
  Journal* journal;  // beside it
  Transaction* tx;   // kept from one transaction to the next; may be null
  bool* tx_open;     // whether *tx is open
  Header* header;    // the counts the object holds (the header on disk, or ahead of it
                     // inside a transaction)
  int32_t* current;  // the current record
  bool in_use;       // a file is in use
  bool read_only;    // opened to read only
  bool in_callback;  // the object is inside a callback of its caller
  bool durable;      // see Tolvex::SetDurable
  // The object's report of a failure: sets its code and texts (`refuse`: a
  // change asked of a file opened to read only), returns 1.
  void* owner;
  int (*fail)(void* owner, int code);
  int (*refuse)(void* owner);
  // The sort's budget as the object was given it (Tolvex::SetSortMemory),
  // -1 for none, and the one it takes then, which asks the system; it also
  // bounds a transaction's index in memory (ops/order_io.h).
  int64_t sort_memory;
  int64_t (*default_sort_memory)(void* owner);

  int Fail(int code) const { return fail(owner, code); }
  int64_t SortMemory() const { return sort_memory >= 0 ? sort_memory : default_sort_memory(owner); }
  int RefuseReadOnly() const { return refuse(owner); }
  // The transaction the calls now belong to, or null.
  Transaction* open_tx() const { return *tx_open ? tx : nullptr; }
};

}  // namespace tolvex
