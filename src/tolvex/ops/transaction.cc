// The runs of saved items and the undo of one call inside a transaction.
#include "ops/transaction.h"

#include <algorithm>
#include <new>

#include "format/format.h"
#include "store/slot_file.h"

namespace tolvex {

std::vector<Runs::Run> Runs::Missing(int64_t first, int64_t end) const {
  std::vector<Run> out;
  if (first >= end) return out;
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin()) {
    const auto before = std::prev(it);
    if (before->second > first) first = before->second;
  }
  for (; first < end; ++it) {
    if (it == runs_.end() || it->first >= end) {
      out.emplace_back(first, end);
      break;
    }
    if (it->first > first) out.emplace_back(first, it->first);
    first = std::max(first, it->second);
  }
  return out;
}

bool Runs::Add(int64_t first, int64_t end) {
  if (first >= end) return true;
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin() && std::prev(it)->second >= first) {
    --it;
    first = it->first;
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  while (it != runs_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  try {
    runs_.emplace(first, end);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Runs::Has(int64_t k) const {
  auto it = runs_.upper_bound(k);
  return it != runs_.begin() && std::prev(it)->second > k;
}

// Memory that cannot be had fails the call (its undo would be incomplete).
bool CallUndo::Grow(size_t* at, size_t n) {
  *at = arena_.size();
  try {
    items_.reserve(items_.size() + 1);
    arena_.resize(*at + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CallUndo::Bytes(SlotFile& file, int64_t offset, size_t n) {
  size_t at = 0;
  if (!Grow(&at, n)) return false;
  if (!file.ReadBytes(offset, arena_.data() + at, n)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kBytes, offset, static_cast<int64_t>(n), 0, false, at});
  return true;
}

bool CallUndo::Shift(SlotFile& file, int64_t first, int64_t count, int delta, bool lost_exists) {
  size_t at = 0;
  if (!Grow(&at, kEntrySize)) return false;
  const int64_t lost = delta > 0 ? first + count : first - 1;
  if (lost_exists &&
      !file.ReadBytes(EntryOffset(lost, file.RecordSize()), arena_.data() + at, kEntrySize)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kShift, first, count, delta, lost_exists, at});
  return true;
}

void CallUndo::ShiftBrokeOff(int64_t moved) {
  Item& it = items_.back();
  if (it.delta > 0) it.offset += it.count - moved;
  it.count = moved;
}

bool CallUndo::Entries(SlotFile& file, int64_t first, int64_t count) {
  if (count <= 0) return true;
  size_t at = 0;
  if (!Grow(&at, static_cast<size_t>(count) * kEntrySize)) return false;
  if (!file.ReadEntries(first, count, arena_.data() + at)) {
    arena_.resize(at);
    return false;
  }
  items_.push_back({Kind::kEntries, first, count, 0, false, at});
  return true;
}

bool CallUndo::Apply(SlotFile& file) const {
  const int32_t size = file.RecordSize();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const uint8_t* bytes = arena_.data() + it->at;
    switch (it->kind) {
      case Kind::kBytes:
        if (!file.WriteBytes(it->offset, bytes, static_cast<size_t>(it->count))) return false;
        break;
      case Kind::kShift: {
        // The entries move back one place, and the one the shift overwrote
        // without moving it on comes back.
        const int64_t lost = it->delta > 0 ? it->offset + it->count : it->offset - 1;
        if (!file.ShiftEntries(it->offset + it->delta, it->count, -it->delta) ||
            (it->lost && !file.WriteBytes(EntryOffset(lost, size), bytes, kEntrySize))) {
          return false;
        }
        break;
      }
      case Kind::kEntries:
        for (int64_t i = 0; i < it->count; ++i) {
          if (!file.WriteBytes(EntryOffset(it->offset + i, size), bytes + i * kEntrySize,
                               kEntrySize)) {
            return false;
          }
        }
        break;
    }
  }
  return true;
}

}  // namespace tolvex
