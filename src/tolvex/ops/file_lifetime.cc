/*
 * Decides at open whether bytes past the counted slots are hidden, cut or left alone.
 */
#include "ops/file_lifetime.h"

#include "store/past_slots.h"

namespace tolvex {

void FileLifetime::Opened(SlotFile& file, const Header& h, int64_t length, bool read_only) {
  const int64_t slots_end = FileLength(h.NRegTotal, h.SizeReg);
  // A file shorter than its slots also returns here, its length untouched.
  if (length <= slots_end) return;
  if (read_only) {
    file.AssumeLength(slots_end);
    return;
  }
  const auto read = [&file](int64_t at, void* buf, size_t n) { return file.ReadBytes(at, buf, n); };
  if (OursPastSlots(read, h, length)) {
    SlotFile::WriteScope scope(&file);
    file.CutOrAssume(slots_end);
  }
}

}  // namespace tolvex
