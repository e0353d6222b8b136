// The chunked live order: its blocks, their Fenwick tree and the free stack.
#include "ops/live_order.h"

#include <cstring>
#include <new>

namespace tolvex {

namespace {

constexpr int32_t kHalf = LiveOrder::kBlock / 2;

}  // namespace

bool LiveOrder::Reset(int64_t live, int64_t free) {
  blocks_.clear();
  tree_.clear();
  free_.clear();
  live_ = 0;
  high_ = 0;
  first_changed_ = INT64_MAX;
  const int64_t count = live > 0 ? (live + kHalf - 1) / kHalf : 1;
  const auto give_up = [this] {
    std::vector<Block>().swap(blocks_);
    std::vector<int64_t>().swap(tree_);
    std::vector<int32_t>().swap(free_);
    return false;
  };
  try {
    blocks_.resize(static_cast<size_t>(count));
    tree_.reserve(static_cast<size_t>(count) + 1);
    free_.resize(static_cast<size_t>(free));
  } catch (const std::bad_alloc&) {
    return give_up();
  }
  for (Block& b : blocks_) {
    b.slots.reset(new (std::nothrow) int32_t[kBlock]);
    if (!b.slots) return give_up();
  }
  loading_free_ = free_.size();
  Rebuild();
  return true;
}

size_t LiveOrder::Find(int64_t pos, int64_t* offset) const {
  size_t b = 0;
  int64_t rest = pos;
  for (size_t step = high_; step > 0; step >>= 1) {
    if (b + step <= blocks_.size() && tree_[b + step] <= rest) {
      b += step;
      rest -= tree_[b];
    }
  }
  *offset = rest;
  return b;
}

int32_t LiveOrder::At(int64_t pos) const {
  int64_t offset = 0;
  const size_t b = Find(pos, &offset);
  return blocks_[b].slots[offset];
}

void LiveOrder::Rebuild() {
  const size_t n = blocks_.size();
  tree_.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += blocks_[i - 1].size;
    const size_t up = i + (i & (~i + 1));
    if (up <= n) tree_[up] += tree_[i];
  }
  high_ = 1;
  while (high_ * 2 <= n) high_ *= 2;
}

void LiveOrder::Add(size_t b, int32_t delta) {
  for (size_t i = b + 1; i <= blocks_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

bool LiveOrder::Insert(int64_t pos, int32_t slot) {
  int64_t offset = 0;
  size_t b = 0;
  if (pos == live_) {
    b = blocks_.size() - 1;
    offset = blocks_[b].size;
  } else {
    b = Find(pos, &offset);
  }
  if (blocks_[b].size == kBlock) {
    // A full block splits in two halves: the new one and the room for it
    // are had first, so that a failure leaves everything as it was.
    std::unique_ptr<int32_t[]> fresh(new (std::nothrow) int32_t[kBlock]);
    if (!fresh) return false;
    try {
      blocks_.reserve(blocks_.size() + 1);
      tree_.reserve(blocks_.size() + 2);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::memcpy(fresh.get(), blocks_[b].slots.get() + kHalf, sizeof(int32_t) * kHalf);
    blocks_[b].size = kHalf;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1,
                   Block{std::move(fresh), kHalf});
    Rebuild();
    if (offset > kHalf) {
      ++b;
      offset -= kHalf;
    }
  }
  Block& block = blocks_[b];
  int32_t* at = block.slots.get() + offset;
  std::memmove(at + 1, at, sizeof(int32_t) * static_cast<size_t>(block.size - offset));
  *at = slot;
  ++block.size;
  Add(b, 1);
  ++live_;
  Changed(pos);
  return true;
}

int32_t LiveOrder::Erase(int64_t pos) {
  int64_t offset = 0;
  const size_t b = Find(pos, &offset);
  Block& block = blocks_[b];
  int32_t* at = block.slots.get() + offset;
  const int32_t slot = *at;
  std::memmove(at, at + 1, sizeof(int32_t) * static_cast<size_t>(block.size - offset - 1));
  --block.size;
  Add(b, -1);
  --live_;
  Changed(pos);
  Shrunk(b);
  return slot;
}

void LiveOrder::Shrunk(size_t b) {
  if (blocks_.size() == 1) return;
  if (blocks_[b].size == 0) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    Rebuild();
    return;
  }
  // The right neighbour first, then the left; the left one of the pair
  // takes the other's slots.
  for (const size_t other : {b + 1, b - 1}) {
    if (other >= blocks_.size()) continue;
    const size_t left = other < b ? other : b;
    Block& into = blocks_[left];
    Block& from = blocks_[left + 1];
    if (into.size + from.size > kHalf) continue;
    std::memcpy(into.slots.get() + into.size, from.slots.get(),
                sizeof(int32_t) * static_cast<size_t>(from.size));
    into.size += from.size;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(left) + 1);
    Rebuild();
    return;
  }
}

bool LiveOrder::PushFree(int32_t slot) {
  try {
    free_.push_back(slot);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Changed(live_);
  return true;
}

int32_t LiveOrder::PopFree() {
  const int32_t slot = free_.back();
  free_.pop_back();
  Changed(live_);
  return slot;
}

}  // namespace tolvex
