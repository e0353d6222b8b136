// The slots of a data file read a window of them at a time, for the check,
// the tool's listings and its salvage: a run of slots read in order costs one
// transfer a window, a jump one transfer of the one slot. Only reads, through
// File, so a view with other bytes laid over the file can stand in for it.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvex/file.h"

namespace tolvex {

class SlotWindow {
 public:
  // Slots 0 .. slots - 1 of records of `size_reg` bytes, which the caller
  // has bounded by the file's length: each lies in the file whole, except
  // that with `last_entry_only` only the entry of the last one need.
  SlotWindow(File& file, int32_t size_reg, int64_t slots, bool last_entry_only = false);
  // Slot k's bytes, its entry first (of the last slot with
  // `last_entry_only`, only the entry); nullptr when k is outside or the
  // read failed.
  const uint8_t* Slot(int64_t k);

 private:
  File& file_;
  int64_t slot_size_;
  int64_t slots_;
  bool last_entry_only_;
  int64_t per_window_;
  std::vector<uint8_t> buf_;
  int64_t first_ = 0;
  int64_t count_ = 0;
  int64_t last_ = -1;  // the slot asked for last
};

}  // namespace tolvex
