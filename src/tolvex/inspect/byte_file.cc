/*
 * Serves reads from a memory span, copying the full range asked for or nothing.
 */
#include "inspect/byte_file.h"

#include <cstring>

namespace tolvex {

bool ByteFile::ReadAt(int64_t offset, void* buf, size_t n) {
  // Subtracting only after offset is bounded avoids overflow in offset + n.
  if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
      n > bytes_.size() - static_cast<size_t>(offset)) {
    return false;
  }
  std::memcpy(buf, bytes_.data() + offset, n);
  return true;
}

bool ByteFile::Length(int64_t* length) {
  *length = static_cast<int64_t>(bytes_.size());
  return true;
}

}  // namespace tolvex
