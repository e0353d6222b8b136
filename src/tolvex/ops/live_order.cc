// The chunked live order: its blocks, read when a change reaches them,
// their Fenwick tree and the free stack.
#include "ops/live_order.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvex {

namespace {

constexpr int32_t kHalf = LiveOrder::kBlock / 2;
constexpr size_t kBlockBytes = size_t{LiveOrder::kBlock} * kEntrySize;

// The room the tree takes for `blocks` blocks (see Rebuild).
size_t TreeRoom(size_t blocks) { return 2 * blocks + 2; }

}  // namespace

bool LiveOrder::Reset(int64_t live, int64_t free, Reader read, void* context) {
  read_ = read;
  context_ = context;
  std::vector<Block>().swap(blocks_);
  std::vector<int64_t>().swap(tree_);
  std::vector<uint8_t>().swap(pushed_);
  loaded_ = 0;
  live_ = live;
  file_free_first_ = live;
  file_free_end_ = live + free;
  first_changed_ = INT64_MAX;
  // Half a block of the file's entries each, the last one what is left (an
  // empty file: one empty block).
  const int64_t count = live > 0 ? (live + kHalf - 1) / kHalf : 1;
  try {
    blocks_.resize(static_cast<size_t>(count));
    tree_.reserve(TreeRoom(static_cast<size_t>(count)));
  } catch (const std::bad_alloc&) {
    std::vector<Block>().swap(blocks_);
    live_ = file_free_first_ = file_free_end_ = 0;
    return false;
  }
  for (int64_t b = 0; b < count; ++b) {
    Block& block = blocks_[static_cast<size_t>(b)];
    block.origin = b * kHalf;
    block.size = static_cast<int32_t>(std::min<int64_t>(kHalf, live - b * kHalf));
    if (block.size < 0) block.size = 0;
  }
  Rebuild();
  return true;
}

size_t LiveOrder::Find(int64_t pos, int64_t* offset) const {
  // Without a branch a step: the tree's room past the last block holds
  // INT64_MAX, which no position reaches, so each step is a compare and two
  // conditional moves, and a random position costs no mispredicted jumps.
  size_t b = 0;
  int64_t rest = pos;
  for (size_t step = high_; step > 0; step >>= 1) {
    const int64_t below = tree_[b + step];
    const bool past = below <= rest;
    b += past ? step : 0;
    rest -= past ? below : 0;
  }
  *offset = rest;
  return b;
}

const uint8_t* LiveOrder::Locate(int64_t k, int64_t* original) const {
  if (k < first_changed_) {  // the file's own entry, where it always was
    *original = k;
    return nullptr;
  }
  if (k < live_) {
    int64_t offset = 0;
    const Block& block = blocks_[Find(k, &offset)];
    if (block.bytes) return block.bytes.get() + offset * kEntrySize;
    *original = block.origin + offset;
    return nullptr;
  }
  const int64_t j = k - live_;
  if (j < pushed()) return pushed_.data() + (pushed() - 1 - j) * kEntrySize;
  *original = file_free_first_ + (j - pushed());
  return nullptr;
}

bool LiveOrder::Get(int64_t k, uint8_t out[kEntrySize]) const {
  int64_t original = 0;
  if (const uint8_t* held = Locate(k, &original)) {
    std::memcpy(out, held, kEntrySize);
    return true;
  }
  return read_(context_, original, 1, out);
}

int64_t LiveOrder::MemoryUsed() const {
  return loaded_ * static_cast<int64_t>(kBlockBytes) +
         static_cast<int64_t>(blocks_.capacity() * sizeof(Block) +
                              tree_.capacity() * sizeof(int64_t) + pushed_.capacity());
}

LiveOrder::Result LiveOrder::Load(size_t b) {
  Block& block = blocks_[b];
  if (block.bytes) return Result::kDone;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kBlockBytes]);
  if (!bytes) return Result::kNoMemory;
  if (block.size > 0 && !read_(context_, block.origin, block.size, bytes.get())) {
    return Result::kReadFailed;
  }
  block.bytes = std::move(bytes);
  ++loaded_;
  return Result::kDone;
}

void LiveOrder::Rebuild() {
  const size_t n = blocks_.size();
  high_ = 1;
  while (high_ * 2 <= n) high_ *= 2;
  // Find's steps reach at most index 2 * high_ - 1.
  tree_.assign(2 * high_, INT64_MAX);
  for (size_t i = 1; i <= n; ++i) tree_[i] = 0;
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += blocks_[i - 1].size;
    const size_t up = i + (i & (~i + 1));
    if (up <= n) tree_[up] += tree_[i];
  }
}

void LiveOrder::Add(size_t b, int32_t delta) {
  for (size_t i = b + 1; i <= blocks_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

LiveOrder::Result LiveOrder::MakeRoom(size_t* b, int64_t* offset) {
  if (const Result r = Load(*b); r != Result::kDone) return r;
  if (blocks_[*b].size < kBlock) return Result::kDone;
  // A full block splits in two halves: the new one and the room for it are
  // had first, so that a failure leaves the order as it was.
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[kBlockBytes]);
  if (!fresh) return Result::kNoMemory;
  try {
    blocks_.reserve(blocks_.size() + 1);
    tree_.reserve(TreeRoom(blocks_.size() + 1));
  } catch (const std::bad_alloc&) {
    return Result::kNoMemory;
  }
  Block& full = blocks_[*b];
  std::memcpy(fresh.get(), full.bytes.get() + size_t{kHalf} * kEntrySize,
              size_t{kHalf} * kEntrySize);
  full.size = kHalf;
  Block half;
  half.bytes = std::move(fresh);
  half.size = kHalf;
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(*b) + 1, std::move(half));
  ++loaded_;
  Rebuild();
  if (*offset > kHalf) {
    ++*b;
    *offset -= kHalf;
  }
  return Result::kDone;
}

LiveOrder::Result LiveOrder::Insert(int64_t pos, const uint8_t e[kEntrySize], bool from_top) {
  int64_t offset = 0;
  size_t b = 0;
  if (pos == live_) {
    b = blocks_.size() - 1;
    offset = blocks_[b].size;
  } else {
    b = Find(pos, &offset);
  }
  if (const Result r = MakeRoom(&b, &offset); r != Result::kDone) return r;
  Block& block = blocks_[b];
  uint8_t* at = block.bytes.get() + offset * kEntrySize;
  std::memmove(at + kEntrySize, at, static_cast<size_t>(block.size - offset) * kEntrySize);
  std::memcpy(at, e, kEntrySize);
  ++block.size;
  Add(b, 1);
  ++live_;
  Changed(pos);
  if (from_top) {
    // The top was at index live() before the insertion.
    if (pushed() > 0) {
      pushed_.resize(pushed_.size() - kEntrySize);
    } else {
      ++file_free_first_;
    }
  }
  return Result::kDone;
}

LiveOrder::Result LiveOrder::Delete(int64_t pos) {
  int64_t offset = 0;
  const size_t b = Find(pos, &offset);
  if (const Result r = Load(b); r != Result::kDone) return r;
  try {
    pushed_.reserve(pushed_.size() + kEntrySize);
  } catch (const std::bad_alloc&) {
    return Result::kNoMemory;
  }
  Block& block = blocks_[b];
  uint8_t* at = block.bytes.get() + offset * kEntrySize;
  uint8_t freed[kEntrySize];
  std::memcpy(freed, at, kEntrySize);
  freed[0] = static_cast<uint8_t>(kFreeCode);
  std::memmove(at, at + kEntrySize, static_cast<size_t>(block.size - offset - 1) * kEntrySize);
  --block.size;
  Add(b, -1);
  --live_;
  pushed_.insert(pushed_.end(), freed, freed + kEntrySize);
  Changed(pos);
  Shrunk(b);
  return Result::kDone;
}

void LiveOrder::Shrunk(size_t b) {
  if (blocks_.size() == 1) return;
  if (blocks_[b].size == 0) {
    if (blocks_[b].bytes) --loaded_;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    Rebuild();
    return;
  }
  // The right neighbour first, then the left; the left one of the pair
  // takes the other's entries. A block not read yet is left as it is.
  for (const size_t other : {b + 1, b - 1}) {
    if (other >= blocks_.size() || !blocks_[other].bytes) continue;
    const size_t left = other < b ? other : b;
    Block& into = blocks_[left];
    Block& from = blocks_[left + 1];
    if (into.size + from.size > kHalf) continue;
    std::memcpy(into.bytes.get() + static_cast<size_t>(into.size) * kEntrySize, from.bytes.get(),
                static_cast<size_t>(from.size) * kEntrySize);
    into.size += from.size;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(left) + 1);
    --loaded_;
    Rebuild();
    return;
  }
}

}  // namespace tolvex
