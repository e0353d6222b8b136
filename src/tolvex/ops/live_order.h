// A file's index held in memory by a transaction: the live order (logical
// position -> data slot) and the free stack, so that an insertion or a
// deletion at a position costs the same whatever the file's size.
//
// The live order is a chunked array: blocks of at most kBlock slots, filled
// half at first, split when one fills and merged with a neighbour when two
// together hold no more than half a block; a Fenwick tree over the blocks'
// sizes finds the block of a position. A lookup, an insertion or a deletion
// at a position costs O(kBlock + log blocks), and the order takes about 8
// bytes a live entry (kBytesPerEntry). The free stack is a plain array, its
// top (the entry at index live()) last.
//
// Guarantees: every change that may need memory (Insert, PushFree) either
// makes the whole change or, when memory cannot be had, changes nothing and
// returns false; nothing throws. The others allocate nothing. The order
// remembers the lowest index of the file's index whose entry it may have
// changed since it was loaded (first_changed), so writing it back touches
// nothing below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvex {

class LiveOrder {
 public:
  static constexpr int32_t kBlock = 2048;
  // What the order costs in memory for each entry it holds, at most about.
  static constexpr int64_t kBytesPerEntry = 8;

  // An empty order, ready to be loaded with `live` live entries and `free`
  // free ones; false (and the order empty) when memory cannot be had.
  bool Reset(int64_t live, int64_t free);
  // Loading after Reset: the live entries' slots in logical order, then the
  // free entries' in the file's index order (the top of the stack first),
  // then Loaded. Nothing else is asked of the order meanwhile.
  void LoadLive(int32_t slot) {
    Block& block = blocks_[static_cast<size_t>(live_ / (kBlock / 2))];
    block.slots[block.size++] = slot;
    ++live_;
  }
  void LoadFree(int32_t slot) { free_[--loading_free_] = slot; }
  void Loaded() { Rebuild(); }

  int64_t live() const { return live_; }
  int64_t free() const { return static_cast<int64_t>(free_.size()); }
  int64_t entries() const { return live_ + free(); }
  // The slot of live position `pos` (0 <= pos < live()).
  int32_t At(int64_t pos) const;
  // The slot of the file's index entry k (0 <= k < entries()): live below
  // live(), free from there up.
  int32_t Entry(int64_t k) const {
    return k < live_ ? At(k) : free_[static_cast<size_t>(entries() - 1 - k)];
  }
  // The slot on top of the free stack (free() > 0).
  int32_t TopFree() const { return free_.back(); }

  // `slot` becomes live at position `pos` (0 <= pos <= live()); false when
  // memory cannot be had, nothing changed.
  bool Insert(int64_t pos, int32_t slot);
  // The live entry at `pos` goes; its slot is returned.
  int32_t Erase(int64_t pos);
  // `slot` goes on top of the free stack; false when memory cannot be had.
  bool PushFree(int32_t slot);
  // The top of the free stack goes; its slot is returned.
  int32_t PopFree();

  // The lowest index whose entry may differ from the one loaded (entries()
  // when none does).
  int64_t first_changed() const { return first_changed_ < entries() ? first_changed_ : entries(); }

  // Calls `f(k, slot)` for the file's index entries from..to - 1 in order.
  template <class F>
  void ForEach(int64_t from, int64_t to, F&& f) const {
    int64_t k = from;
    if (k < live_ && k < to) {
      int64_t offset = 0;
      size_t b = Find(k, &offset);
      for (; b < blocks_.size() && k < to && k < live_; ++b, offset = 0) {
        const Block& block = blocks_[b];
        for (int64_t i = offset; i < block.size && k < to; ++i, ++k) f(k, block.slots[i]);
      }
    }
    for (; k < to; ++k) f(k, Entry(k));
  }

 private:
  struct Block {
    std::unique_ptr<int32_t[]> slots;  // kBlock of them
    int32_t size = 0;
  };
  // The block that holds live position `pos` and, in *offset, where in it.
  size_t Find(int64_t pos, int64_t* offset) const;
  // The Fenwick tree over the blocks' sizes, made anew (after blocks come
  // or go); allocates nothing where its room was reserved.
  void Rebuild();
  void Add(size_t b, int32_t delta);
  // Merges block b with a neighbour where the two hold at most half a block,
  // or drops it where it is empty.
  void Shrunk(size_t b);
  void Changed(int64_t k) {
    if (k < first_changed_) first_changed_ = k;
  }

  std::vector<Block> blocks_;
  std::vector<int64_t> tree_;  // tree_[i]: the sizes of blocks (i - (i & -i)) .. i - 1
  size_t high_ = 0;            // the highest power of two not above blocks_.size()
  int64_t live_ = 0;
  std::vector<int32_t> free_;  // the top last
  size_t loading_free_ = 0;    // where LoadFree puts the next one
  int64_t first_changed_ = INT64_MAX;
};

}  // namespace tolvex
