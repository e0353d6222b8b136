/*
 * Converts the file header between its struct and its bytes at offset 0.
 */
#include "store/slot_file.h"

namespace tolvex {

bool SlotFile::ReadHeader(Header* h) {
  uint8_t buf[kHeaderSize];
  // A failed read leaves `h` untouched.
  if (!ReadBytes(0, buf, sizeof buf)) return false;
  DecodeHeader(buf, h);
  return true;
}

bool SlotFile::WriteHeader(const Header& h) {
  uint8_t buf[kHeaderSize];
  EncodeHeader(h, buf);
  return WriteBytes(0, buf, sizeof buf);
}

}  // namespace tolvex
