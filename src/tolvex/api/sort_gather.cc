/*
 * Sorts a range in memory rather than in the file: Gather copies each record and its slot number
 * into one mapping, in logical order, and the caller exchanges them there. WriteBack then compares
 * the slots with the file's entries and rewrites those that differ, so record data never moves in
 * the file. WriteBack relies on the range and slots left by the last Gather, so it must follow one
 * that returned kDone.
 */
#include "api/sort_gather.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "store/mapped_read.h"

namespace tolvex {

int64_t DefaultSortMemory(FileSystem& fs) {
  constexpr int64_t kCeiling = int64_t{1} << 30;
  const int64_t available = fs.MemoryAvailable();
  if (available <= 0) return 0;
  // With 2 GiB available this gives 512 MiB; from 4 GiB up the ceiling holds.
  return std::min(kCeiling, available / 4);
}

bool GatheredRange::Reserve(int64_t count) {
  Release();
  // The slots follow the records, aligned for their int32_t.
  const int64_t records = (count * size_ + 3) / 4 * 4;
  // Three records of 10 bytes take 30, rounded up to 32, and their slots 12 more: 44 bytes.
  const auto bytes = static_cast<size_t>(records + count * 4);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  // Pages of 2 MiB where the system has them: fewer faults while gathering
  // and fewer misses of the table of pages while sorting. A hint only.
  ::madvise(p, bytes, MADV_HUGEPAGE);
  mapped_ = bytes;
  records_ = static_cast<unsigned char*>(p);
  slots_ = reinterpret_cast<int32_t*>(records_ + records);
  capacity_ = count;
  return true;
}

void GatheredRange::Release() {
  if (records_ != nullptr) ::munmap(records_, mapped_);
  mapped_ = 0;
  records_ = nullptr;
  slots_ = nullptr;
  capacity_ = 0;
}

GatheredRange::Load GatheredRange::Gather(SlotFile& f, int32_t left, int32_t right, int32_t total) {
  const int64_t count = int64_t{right} - left + 1;
  if (!swap_) swap_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size_)]);
  // Room from an earlier range is reused when it is large enough.
  if (!swap_ || (count > capacity_ && !Reserve(count))) return Load::kNoMemory;
  left_ = left;
  right_ = right;
  const FileView& view = f.view();
  const auto n = static_cast<size_t>(size_);
  // The records a few positions ahead are on their way while one is copied.
  constexpr int32_t kAhead = 16;
  for (int32_t pos = left; pos <= right; ++pos) {
    unsigned char* into = records_ + static_cast<int64_t>(pos - left) * size_;
    if (pos + kAhead <= right && view.data != nullptr) {
      const int64_t at = EntryOffset(pos + kAhead, size_);
      if (at + kEntrySize <= view.length) {
        const int32_t slot = GetInt32(view.data + at + 1);
        // The entry is unchecked here, so a slot out of range just goes without its prefetch; the
        // switch below decides its outcome.
        if (slot >= 0 && slot < total && DataOffset(slot, size_) + size_ <= view.length) {
          PrefetchRecord(view.data + DataOffset(slot, size_), size_);
        }
      }
    }
    BTree entry;
    // Passing right + 1 as the live count keeps every position of the loop inside it.
    switch (EntryInView(f, pos, right + 1, total, size_, &entry)) {
      case MappedRead::kDone:
        if (DataOffset(entry.pos, size_) + size_ <= view.length) {
          CopyRecord(into, view.data + DataOffset(entry.pos, size_), n);
          // Asked after the copy, since the bytes count only if the view held throughout.
          if (!f.ViewHeld()) return Load::kFault;
          break;
        }
        if (!f.ReadData(entry.pos, into)) return Load::kFault;
        break;
      case MappedRead::kRefused:
        return Load::kDamaged;
      case MappedRead::kFault:
        return Load::kFault;
      case MappedRead::kLongPath:
        if (!f.ReadEntry(pos, &entry)) return Load::kFault;
        if (!Usable(entry, total)) return Load::kDamaged;
        if (!f.ReadData(entry.pos, into)) return Load::kFault;
        break;
    }
    slots_[pos - left] = entry.pos;
  }
  return Load::kDone;
}

bool GatheredRange::WriteBack(SlotFile& f, Operation& op) {
  for (int32_t pos = left_; pos <= right_; ++pos) {
    BTree now;
    if (!f.ReadEntry(pos, &now)) return false;
    const int32_t slot = slots_[pos - left_];
    // An entry back at its first slot costs no write.
    if (now.pos == slot) continue;
    if (!op.WriteEntry(pos, BTree{kLiveCode, slot})) return false;
  }
  return true;
}

}  // namespace tolvex
