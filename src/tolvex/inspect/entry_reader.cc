/*
 * Turns File reads into a decoded header, raw records and a forward run of index entries that ends
 * for good at the first failed read.
 */
#include "inspect/entry_reader.h"

namespace tolvex {

bool ReadFileHeader(File& file, Header* h) {
  uint8_t buf[kHeaderSize];
  if (!file.ReadAt(0, buf, sizeof buf)) return false;
  DecodeHeader(buf, h);
  return true;
}

bool ReadRecord(File& file, int32_t size_reg, int64_t slot, uint8_t* out) {
  return file.ReadAt(DataOffset(slot, size_reg), out, static_cast<size_t>(size_reg));
}

int64_t EntriesPresent(int64_t length, int32_t size_reg) {
  // Without this, a small negative numerator would divide to 0 and the + 1 would count an absent
  // entry.
  if (length < kHeaderSize + kEntrySize) return 0;
  // The + 1 counts a last slot whose entry is whole though its record is cut.
  return (length - kHeaderSize - kEntrySize) / SlotSize(size_reg) + 1;
}

EntryReader::EntryReader(File& file, int32_t size_reg, int64_t first, int64_t end)
    : window_(file, size_reg, end, true), next_(first), end_(end) {}

bool EntryReader::Next(BTree* e) {
  if (failed_ || next_ >= end_) return false;
  const uint8_t* slot = window_.Slot(next_);
  if (slot == nullptr) {
    failed_ = true;
    return false;
  }
  *e = DecodeEntry(slot);
  ++next_;
  return true;
}

}  // namespace tolvex
