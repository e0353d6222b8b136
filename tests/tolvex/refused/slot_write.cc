// Must not compile: the data file's write calls belong to the writers'
// scopes (ops/) and the journal, so code anywhere else that holds the slots
// can only read them. With -DREAD_ONLY the same program, reading, compiles.
#include <memory>

#include "store/slot_file.h"

bool Touch(tolvex::SlotFile& file) {
  tolvex::BTree entry{};
#ifdef READ_ONLY
  return file.ReadEntry(0, &entry);
#else
  return file.WriteEntry(0, entry);
#endif
}

int main() { return 0; }
