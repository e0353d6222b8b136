// Reading a data file's header, records and index entries through File,
// trusting no count: the callers bound what is read by the file's length.
#pragma once

#include <cstdint>

#include "format/format.h"
#include "inspect/slot_window.h"
#include "tolvex/file.h"

namespace tolvex {

bool ReadFileHeader(File& file, Header* h);
// The SizeReg bytes of data slot `slot`.
bool ReadRecord(File& file, int32_t size_reg, int64_t slot, uint8_t* out);

// Index entries first .. end - 1 in order, read a buffer of whole slots at a
// time so a scan costs few transfers whatever the record size.
class EntryReader {
 public:
  EntryReader(File& file, int32_t size_reg, int64_t first, int64_t end);
  // The next entry; false at `end` or when a read fails (then failed()).
  bool Next(BTree* e);
  // Index of the entry the next call gives.
  int64_t index() const { return next_; }
  bool failed() const { return failed_; }

 private:
  // Only the last slot's entry is read, not its record, so a scan never
  // needs bytes past the final entry.
  SlotWindow window_;
  int64_t next_;
  int64_t end_;
  bool failed_ = false;
};

// Index entries whose 5 bytes lie wholly inside a file of `length` bytes.
int64_t EntriesPresent(int64_t length, int32_t size_reg);

}  // namespace tolvex
