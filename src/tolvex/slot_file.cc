/*
 * Moves the header, index entries and record data between memory and the file, encoding or
 * decoding through stack buffers; the header sits at offset 0, while entry and data offsets depend
 * on the record size, which must be set first.
 */
#include "slot_file.h"

#include <cstring>

namespace tolvex {

bool SlotFile::ReadHeader(Header* h) {
  uint8_t buf[kHeaderSize];
  if (!file_->ReadAt(0, buf, sizeof buf)) return false;
  DecodeHeader(buf, h);
  return true;
}

bool SlotFile::WriteHeader(const Header& h) {
  uint8_t buf[kHeaderSize];
  EncodeHeader(h, buf);
  return file_->WriteAt(0, buf, sizeof buf);
}

bool SlotFile::ReadEntry(int64_t k, BTree* e) {
  uint8_t buf[kEntrySize];
  if (!file_->ReadAt(EntryOffset(k, size_reg_), buf, sizeof buf)) return false;
  *e = DecodeEntry(buf);
  return true;
}

bool SlotFile::WriteEntry(int64_t k, const BTree& e) {
  uint8_t buf[kEntrySize];
  EncodeEntry(e, buf);
  return file_->WriteAt(EntryOffset(k, size_reg_), buf, sizeof buf);
}

bool SlotFile::ReadData(int64_t slot, void* buf) {
  // The shared scratch_ holds one record, so its size is also the transfer length.
  if (!file_->ReadAt(DataOffset(slot, size_reg_), scratch_.data(), scratch_.size())) return false;
  std::memcpy(buf, scratch_.data(), scratch_.size());
  return true;
}

bool SlotFile::WriteData(int64_t slot, const void* buf) {
  return file_->WriteAt(DataOffset(slot, size_reg_), buf, static_cast<size_t>(size_reg_));
}

// When the data read fails, *e has already been replaced though buf is unchanged.
bool SlotFile::ReadSlot(int64_t k, BTree* e, void* buf) {
  return ReadEntry(k, e) && ReadData(k, buf);
}

}  // namespace tolvex
