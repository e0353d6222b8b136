#include "inspect/slot_window.h"

#include <algorithm>

#include "format/format.h"

namespace tolvex {
namespace {

// About this many bytes a transfer while reading in order.
constexpr int64_t kWindowBytes = 256 * 1024;

}  // namespace

SlotWindow::SlotWindow(File& file, int32_t size_reg, int64_t slots, bool last_entry_only)
    : file_(file),
      slot_size_(SlotSize(size_reg)),
      slots_(slots),
      last_entry_only_(last_entry_only),
      per_window_(std::max<int64_t>(1, kWindowBytes / SlotSize(size_reg))) {}

const uint8_t* SlotWindow::Slot(int64_t k) {
  if (k < 0 || k >= slots_) return nullptr;
  if (k < first_ || k >= first_ + count_) {
    // A run of slots read in order fills a whole window; a jump reads one.
    const int64_t count = k == last_ + 1 ? std::min(per_window_, slots_ - k) : 1;
    const bool short_end = last_entry_only_ && k + count == slots_;
    buf_.resize(static_cast<size_t>(count * slot_size_));
    const auto bytes =
        static_cast<size_t>(count * slot_size_ - (short_end ? slot_size_ - kEntrySize : 0));
    if (!file_.ReadAt(kHeaderSize + k * slot_size_, buf_.data(), bytes)) {
      count_ = 0;
      return nullptr;
    }
    first_ = k;
    count_ = count;
  }
  last_ = k;
  return buf_.data() + (k - first_) * slot_size_;
}

}  // namespace tolvex
