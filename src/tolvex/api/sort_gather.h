// The sort's records gathered into memory: a range whose records fit the
// sort's budget is copied once, in logical order, into a buffer of the
// sort's own with the slot each entry names beside each record. The sort's
// steps then read and exchange there (an exchange swaps two records and two
// slots), and at the end each entry whose slot changed is written once, so
// the file ends as the same exchanges made on it would leave it. The reads
// of a range's sort are then copies from memory in order instead of loads
// from random slots of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "format/format.h"
#include "ops/operation.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace tolvex {

// The budget of a sort that was given none: a quarter of the memory the
// system says is available (that of the process's control group where it
// is lower), at most 1 GiB; 0 (no gathering) where the file system cannot
// tell.
int64_t DefaultSortMemory(FileSystem& fs);

class GatheredRange {
 public:
  explicit GatheredRange(int32_t size) : size_(size) {}
  ~GatheredRange() { Release(); }
  GatheredRange(const GatheredRange&) = delete;
  GatheredRange& operator=(const GatheredRange&) = delete;

  // What a range of `count` records costs in memory.
  static int64_t Cost(int64_t count, int32_t size) { return count * (int64_t{size} + 4); }

  enum class Load {
    kDone,      // the range is in memory
    kDamaged,   // an entry names no live slot: nothing gathered
    kFault,     // a transfer failed (code 8)
    kNoMemory,  // no buffer that large: nothing gathered
  };
  // Gathers positions left..right, all inside the live run of a file of
  // `total` slots.
  Load Gather(SlotFile& f, int32_t left, int32_t right, int32_t total);

  // The record at logical position `pos` of the range gathered.
  const unsigned char* Record(int32_t pos) const {
    return records_ + static_cast<int64_t>(pos - left_) * size_;
  }
  void PrefetchAt(int32_t pos) const { PrefetchRecord(Record(pos), size_); }
  // Exchanges the records and slots at positions i and j.
  void Exchange(int32_t i, int32_t j) {
    if (i == j) return;
    unsigned char* a = records_ + static_cast<int64_t>(i - left_) * size_;
    unsigned char* b = records_ + static_cast<int64_t>(j - left_) * size_;
    const auto n = static_cast<size_t>(size_);
    std::memcpy(swap_.get(), a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, swap_.get(), n);
    std::swap(slots_[i - left_], slots_[j - left_]);
  }
  // Writes, through `op`, each entry of the range whose slot changed.
  bool WriteBack(SlotFile& f, Operation& op);

 private:
  // Maps room for `count` records and their slots, the old room unmapped
  // first; false (and no room) where the system has none.
  bool Reserve(int64_t count);
  void Release();

  int32_t size_;
  int32_t left_ = 0;
  int32_t right_ = -1;
  int64_t capacity_ = 0;  // records the room holds
  // The records, then the slots, in one anonymous mapping of the sort's own
  // (mapped_ bytes from records_): unmapped, its pages go back to the system
  // at once, where freed heap would stay resident beside the next, larger
  // range and push the sort's memory past its budget.
  size_t mapped_ = 0;
  unsigned char* records_ = nullptr;
  int32_t* slots_ = nullptr;
  std::unique_ptr<unsigned char[]> swap_;
};

}  // namespace tolvex
