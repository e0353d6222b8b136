// A file's index held by a transaction in memory: the live order (logical
// position -> entry) and the free stack, so that an insertion or a deletion
// at a position costs the same whatever the file's size.
//
// The live order is a chunked array: blocks of at most kBlock entries, split
// when one fills and merged with a neighbour when two together hold no more
// than half a block, and a Fenwick tree over the blocks' sizes, which finds
// the block of a position. A block is read from the file only when a change
// lands in it: until then it stands for a run of the file's own entries
// (half a block at first), wherever that run now lies in the order. So a
// lookup, an insertion or a deletion costs O(kBlock + log blocks); the order
// takes a few bytes per half block of the file and, for the blocks changes
// reached, room for kBlock entries of 5 bytes each (a split leaves two half
// full, and two neighbours that fit in half a block merge: about 10 bytes an
// entry there, 20 at worst). The entries are kept as the file encodes them,
// codes and all, so a damaged entry moves as the file's own shifts would
// move it. The free stack is the entries deleted here (the top last) above
// the file's own free entries that no insertion took yet, which never move.
//
// The file's entries the order stands for must stay as they were until it
// is written back (ForEachRun tells how); reading them goes through a
// Reader given at Reset.
//
// Guarantees: every change either happens whole or, when memory cannot be
// had or the file cannot be read, changes nothing (Result); nothing
// throws. The order remembers the lowest index of the file's index whose
// entry it may have changed (first_changed), so writing it back touches
// nothing below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/format.h"

namespace tolvex {

class LiveOrder {
 public:
  static constexpr int32_t kBlock = 2048;
  // What the rule that takes the order counts for each entry of the index
  // (order_io.h).
  static constexpr int64_t kBytesPerEntry = 8;
  // Reads `count` of the file's entries from index `first` on into `out`,
  // 5 bytes each; false when that failed.
  using Reader = bool (*)(void* context, int64_t first, int64_t count, uint8_t* out);

  enum class Result { kDone, kNoMemory, kReadFailed };

  // An order over a file's index of `live` live entries and then `free`
  // free ones, read through `read` when needed; false (and the order
  // empty) when memory cannot be had.
  bool Reset(int64_t live, int64_t free, Reader read, void* context);

  int64_t live() const { return live_; }
  int64_t free() const { return pushed() + (file_free_end_ - file_free_first_); }
  int64_t entries() const { return live_ + free(); }

  // Entry k of the index (0 <= k < entries()): a pointer to it where the
  // order holds it, else null and, in *original, the index of the file's
  // own entry that stands there.
  const uint8_t* Locate(int64_t k, int64_t* original) const;
  // Entry k into `out`; false when the file's read failed.
  bool Get(int64_t k, uint8_t out[kEntrySize]) const;

  // `e` becomes live at position `pos` (0 <= pos <= live()); with
  // `from_top`, the entry on top of the free stack goes (it is `e`'s slot,
  // Get(live()) before the call).
  Result Insert(int64_t pos, const uint8_t e[kEntrySize], bool from_top);
  // The live entry at `pos` goes on top of the free stack, marked free.
  Result Delete(int64_t pos);

  // The lowest index whose entry may differ from the file's (entries()
  // when none does).
  int64_t first_changed() const { return first_changed_ < entries() ? first_changed_ : entries(); }
  // The memory the order holds now.
  int64_t MemoryUsed() const;

  // A piece of the index as the order has it: `count` entries from index
  // `to` on, which are the file's own entries from index `from` on (`bytes`
  // null), or held here at `bytes`, 5 each.
  struct Run {
    int64_t to;
    int64_t count;
    int64_t from;
    const uint8_t* bytes;
  };
  // Calls `f(run)` for the runs that make up the index from first_changed()
  // to its end, in order of `to`. The file's own runs keep their order: each
  // lies after the one before it in the file.
  template <class F>
  void ForEachRun(F&& f) const {
    const int64_t start = first_changed();
    // Each run from `start` on only.
    const auto emit = [start, &f](Run r) {
      if (r.count <= 0 || r.to + r.count <= start) return;
      if (r.to < start) {
        const int64_t skip = start - r.to;
        r.to += skip;
        r.count -= skip;
        r.from += skip;
        if (r.bytes != nullptr) r.bytes += skip * kEntrySize;
      }
      f(r);
    };
    int64_t to = start, offset = 0;
    size_t b = blocks_.size();
    if (start < live_) {
      b = Find(start, &offset);
      to = start - offset;
    }
    for (; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      emit(Run{to, block.size, block.origin, block.bytes.get()});
      to += block.size;
    }
    to = live_;
    // The entries deleted here, the top (the last pushed) first.
    for (int64_t j = pushed() - 1; j >= 0; --j) {
      emit(Run{to++, 1, 0, pushed_.data() + j * kEntrySize});
    }
    emit(Run{to, file_free_end_ - file_free_first_, file_free_first_, nullptr});
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;  // kBlock entries' room once read; null before
    int32_t size = 0;
    int64_t origin = 0;  // before it is read: the file's index of its first entry
  };
  int64_t pushed() const { return static_cast<int64_t>(pushed_.size()) / kEntrySize; }
  // The block that holds live position `pos` and, in *offset, where in it.
  size_t Find(int64_t pos, int64_t* offset) const;
  // Reads block b from the file where it is not read yet.
  Result Load(size_t b);
  // The Fenwick tree over the blocks' sizes, made anew (after blocks come
  // or go); allocates nothing where its room was reserved.
  void Rebuild();
  void Add(size_t b, int32_t delta);
  // Block b for an insertion at `*offset` in it: read, and split where it
  // is full (b and *offset then name the half that takes the insertion).
  Result MakeRoom(size_t* b, int64_t* offset);
  // Merges block b with a read neighbour where the two hold at most half a
  // block, or drops it where it is empty.
  void Shrunk(size_t b);
  void Changed(int64_t k) {
    if (k < first_changed_) first_changed_ = k;
  }

  Reader read_ = nullptr;
  void* context_ = nullptr;
  std::vector<Block> blocks_;
  // tree_[i]: the sizes of blocks (i - (i & -i)) .. i - 1; INT64_MAX past
  // the last block.
  std::vector<int64_t> tree_;
  size_t high_ = 0;     // the highest power of two not above blocks_.size()
  int64_t loaded_ = 0;  // blocks read
  int64_t live_ = 0;
  std::vector<uint8_t> pushed_;  // the entries deleted here, 5 bytes each, the top last
  int64_t file_free_first_ = 0;  // the file's own free entries not taken yet
  int64_t file_free_end_ = 0;
  int64_t first_changed_ = INT64_MAX;
};

}  // namespace tolvex
