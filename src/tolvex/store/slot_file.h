// Typed access to the data file: the header, index entry k, data slot p.
//
// The algorithms of the engine speak only in these terms; SlotFile turns them
// into byte offsets (64-bit) and hands the bytes to the RoomFile beneath
// (room_file.h), one call at a time and in the order called, with nothing
// held back. Runs of entries (a scan, a shift) are copies inside the file's
// view where it holds them. Every call reports failure: a transfer that
// fails or comes up short returns false and never hands back a half-filled
// buffer as a success.
//
// The file's length, the room grown ahead of the slots and the cuts are the
// RoomFile's; SlotFile passes those calls through.
//
// The reads are for everyone; the writes are private to the writers (the
// scopes of ops/ and the journal, its friends), so any other code that holds
// the slots holds a read-only view of them, and a write from outside a
// scope does not compile. The test builds also check, write by write, that
// a scope is open (WriteScope).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/format.h"
#include "store/room_file.h"
#include "tolvex/file.h"

namespace tolvex {

class SlotFile {
 public:
  explicit SlotFile(std::unique_ptr<File> file) : room_(std::move(file)) {}

  // The record size that offsets are computed with.
  void SetRecordSize(int32_t size_reg) {
    size_reg_ = size_reg;
    scratch_.assign(static_cast<size_t>(size_reg > 0 ? size_reg : 0), 0);
    grow_.assign(static_cast<size_t>(SlotSize(size_reg > 0 ? size_reg : 0)), 0);
  }
  int32_t RecordSize() const { return size_reg_; }

  bool ReadHeader(Header* h);
  bool ReadEntry(int64_t k, BTree* e) {
    uint8_t buf[kEntrySize];
    if (!room_.Read(EntryOffset(k, size_reg_), buf, sizeof buf)) return false;
    *e = DecodeEntry(buf);
    return true;
  }
  // Entries first .. first + count - 1, packed 5 bytes each into `out`.
  bool ReadEntries(int64_t first, int64_t count, uint8_t* out) {
    return ReadStrided(EntryOffset(first, size_reg_), kEntrySize, count, out);
  }
  // `count` items of `item` bytes, one per slot from `offset` on (an entry,
  // or a record's data), packed into `out`.
  bool ReadStrided(int64_t offset, size_t item, int64_t count, uint8_t* out) {
    if (count <= 0) return true;
    const int64_t stride = SlotSize(size_reg_);
    if (!room_.InView(offset, static_cast<size_t>((count - 1) * stride) + item)) {
      for (int64_t i = 0; i < count; ++i) {
        if (!room_.Read(offset + i * stride, out + i * item, item)) return false;
      }
      return true;
    }
    const uint8_t* from = room_.view().data + offset;
    for (int64_t i = 0; i < count; ++i) std::memcpy(out + i * item, from + i * stride, item);
    return room_.ViewHeld();
  }
  // Leaves `buf` untouched unless the whole record was read.
  bool ReadData(int64_t slot, void* buf) {
    if (!room_.Read(DataOffset(slot, size_reg_), scratch_.data(), scratch_.size())) return false;
    std::memcpy(buf, scratch_.data(), scratch_.size());
    return true;
  }
  // Entry k and the data of slot k, which follow each other in the file.
  bool ReadSlot(int64_t k, BTree* e, void* buf) { return ReadEntry(k, e) && ReadData(k, buf); }

  // Raw bytes at a file offset (the journal records these).
  bool ReadBytes(int64_t offset, void* buf, size_t n) { return room_.Read(offset, buf, n); }

  // The length, the room and the cuts: see RoomFile.
  bool Length(int64_t* length) { return room_.Length(length); }
  void AssumeLength(int64_t length) { room_.AssumeLength(length); }
  bool Sync() { return room_.Sync(); }
  void NewOperation() { room_.NewOperation(); }
  void Advise(Advice advice, int64_t from, int64_t to) { room_.Advise(advice, from, to); }

  // The view itself, for the short paths of reading (tolvex_read.cc): bytes
  // taken from it are trusted only once ViewHeld says no fault struck since,
  // and after a fault it is not touched again. One record's room beside it.
  const FileView& view() const { return room_.view(); }
  unsigned char* scratch() { return scratch_.data(); }
  bool ViewHeld() { return room_.ViewHeld(); }

 private:
  // The writers: the scopes of ops/ and the journal, which restores what it
  // saved. Nothing else can change the data file.
  friend class Operation;
  friend class ShortOverwrite;
  friend class ShortAppend;
  friend class TransactionScope;
  friend class FileLifetime;
  friend class CallUndo;
  friend class Journal;
  friend class RedoLog;

  // Open while a writer's scope runs. Built with TOLVEX_CHECK_SAVES (the
  // test and fuzz builds), every write checks that one is, and aborts
  // otherwise; elsewhere it costs nothing.
  class WriteScope {
   public:
#ifdef TOLVEX_CHECK_SAVES
    explicit WriteScope(SlotFile* f) : f_(f) {
      if (f_ != nullptr) ++f_->scopes_;
    }
    ~WriteScope() {
      if (f_ != nullptr) --f_->scopes_;
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

   private:
    SlotFile* f_;
#else
    explicit WriteScope(SlotFile*) {}
#endif
  };
  void InScope() const {
#ifdef TOLVEX_CHECK_SAVES
    if (scopes_ == 0) {
      std::fprintf(stderr, "the data file is written outside a writer's scope\n");
      std::abort();
    }
#endif
  }

  bool WriteHeader(const Header& h);
  // Only the header's two counts, which lie side by side, in one store (or
  // one system call) that the death of the process cannot split: the file
  // shows either both old counts or both new ones.
  bool WriteCounts(int32_t registros, int32_t total) {
    InScope();
    uint8_t buf[8];
    PutInt32(buf, registros);
    PutInt32(buf + 4, total);
    static_assert(kOffNRegTotal == kOffNRegistros + 4);
    return room_.WriteUnsplit(kOffNRegistros, buf);
  }
  // An entry at the slots' end begins a new slot: the whole slot is written
  // (the entry, zeros where the record goes), so the record that follows is
  // a copy into the room. Elsewhere, through the view an entry lands in one
  // store (WriteEntryBytes), so the death of the process leaves it whole, old
  // or new; through a system call only a page boundary inside it can split it.
  bool WriteEntry(int64_t k, const BTree& e) {
    InScope();
    const int64_t offset = EntryOffset(k, size_reg_);
    if (room_.AtEnd(offset)) {
      EncodeEntry(e, grow_.data());
      return room_.WriteNewSlot(offset, grow_.data(), grow_.size());
    }
    uint8_t buf[kEntrySize];
    EncodeEntry(e, buf);
    return WriteEntryBytes(offset, buf);
  }
  // An entry's five bytes at `offset`, as WriteEntry stores them: through
  // the view in one store, merged with the three bytes after the entry (or,
  // at the slots' end, the three before it) stored back as they are, so
  // that a death never leaves an entry half old and half new.
  bool WriteEntryBytes(int64_t offset, const uint8_t e[kEntrySize]) {
    InScope();
    if (room_.ViewWrites()) {
      if (room_.InSlots(offset, 8)) {
        CopyEntry(room_.view().data + offset, e);
        return room_.ViewHeld();
      }
      if (offset >= 3 && room_.InSlots(offset - 3, 8)) {
        CopyEntryBehind(room_.view().data + offset, e);
        return room_.ViewHeld();
      }
    }
    return room_.Write(offset, e, kEntrySize);
  }
  // Entries first .. first + count - 1 from `entries` (5 bytes each), each
  // written, as WriteEntryBytes stores it, only where it differs from the
  // file's: copies inside the view where it holds them, else a read and a
  // write each. A failure may leave any of them written or not.
  bool WriteChangedEntries(int64_t first, int64_t count, const uint8_t* entries) {
    InScope();
    return CopyChanged(EntryOffset(first, size_reg_), count, 1,
                       [entries](int64_t i) { return entries + i * kEntrySize; });
  }
  // Entries from .. from + count - 1 move to `to` on, each written as
  // WriteEntryBytes stores it, in the order that copies each before it is
  // overwritten (from the last down when moving up): a run of copies where
  // the view holds it all, as ShiftEntries makes them, else a read and a
  // write each where it differs. A failure may leave any of them moved or
  // not.
  bool MoveEntries(int64_t from, int64_t to, int64_t count) {
    InScope();
    if (from == to) return true;
    const int64_t slot = SlotSize(size_reg_);
    const int64_t source = EntryOffset(from, size_reg_);
    const int64_t target = EntryOffset(to, size_reg_);
    const int64_t span = (count - 1) * slot + 8;
    if (count > 0 && room_.ViewWrites() && room_.InSlots(target, span) &&
        room_.InView(source, static_cast<size_t>(span))) {
      // The whole run inside the view: copies only, as a shift makes them.
      uint8_t* base = room_.view().data;
      const int64_t delta = target - source;
      if (delta > 0) {
        for (int64_t at = source + (count - 1) * slot; at >= source; at -= slot) {
          CopyEntry(base + at + delta, base + at);
        }
      } else {
        for (int64_t at = source, end = source + count * slot; at < end; at += slot) {
          CopyEntry(base + at + delta, base + at);
        }
      }
      return room_.ViewHeld();
    }
    uint8_t held[kEntrySize];
    // The view is asked each time: a write through the File may move it.
    return CopyChanged(EntryOffset(to, size_reg_), count, to > from ? -1 : 1,
                       [&](int64_t i) -> const uint8_t* {
                         const int64_t at = source + i * slot;
                         if (room_.InView(at, kEntrySize)) return room_.view().data + at;
                         return ReadBytes(at, held, sizeof held) ? held : nullptr;
                       });
  }
  // Entries first .. first + count - 1 move by `delta` (1 or -1) indexes,
  // one at a time in the order that copies each before it is overwritten
  // (from the top down when moving up): the same writes as a ReadEntry and
  // a WriteEntry per entry, made as copies inside the view where they can
  // be: one by one where the view does not hold the run, and for the writes
  // durable use makes through the File (RoomFile::Write), the rest as a run
  // of copies. The target range must lie within the slots. On a failure
  // *moved (when given) tells how many entries had moved, -1 when that is
  // not known (a fault behind the view); *reached (when given) how many had
  // moved before the one whose copy failed, which the view checks entry by
  // entry when asked (that copy may have left anything in its target).
  bool ShiftEntries(int64_t first, int64_t count, int delta, int64_t* moved = nullptr,
                    int64_t* reached = nullptr) {
    InScope();
    if (moved != nullptr) *moved = -1;
    if (reached != nullptr) *reached = 0;
    if (count <= 0) return true;
    const int64_t slot = SlotSize(size_reg_);
    const int64_t lo = EntryOffset(delta > 0 ? first : first + delta, size_reg_);
    const auto span = static_cast<size_t>(count * slot + kEntrySize);
    const auto one_by_one = [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) {
        const int64_t k = delta > 0 ? first + count - 1 - i : first + i;
        BTree e;
        if (moved != nullptr) *moved = i;
        if (reached != nullptr) *reached = i;
        if (!ReadEntry(k, &e) || !WriteEntry(k + delta, e)) return false;
      }
      return true;
    };
    // Three bytes past the run, as each entry is stored with the three after it.
    const int64_t single = std::min(count, room_.WritesThroughFile());
    if (!room_.InSlots(lo, span) || !room_.InView(lo, span + 3)) return one_by_one(0, count);
    if (!one_by_one(0, single)) return false;
    if (single == count) return true;
    // A write through the File may have moved or dropped the view.
    if (!room_.InSlots(lo, span) || !room_.InView(lo, span + 3)) {
      return one_by_one(single, count);
    }
    if (moved != nullptr) *moved = -1;
    // The rest, continuing in the same order: below the ones moved when
    // moving up, above them when moving down.
    const int64_t rest = count - single;
    uint8_t* base = room_.view().data + EntryOffset(delta > 0 ? first : first + single, size_reg_);
    const int64_t stride = slot * delta;
    if (reached != nullptr) {
      // The fault flag after every entry, so a fault stops the shift where
      // it struck.
      const std::atomic<bool>* failed = room_.view().failed;
      uint8_t* at = base + (delta > 0 ? (rest - 1) * slot : 0);
      const int64_t step = delta > 0 ? -slot : slot;
      for (int64_t i = 0; i < rest; ++i, at += step) {
        CopyEntry(at + stride, at);
        if (failed->load(std::memory_order_relaxed)) {
          *reached = single + i;
          room_.ViewHeld();
          return false;
        }
      }
      return true;
    }
    if (delta > 0) {
      for (int64_t i = rest - 1; i >= 0; --i) CopyEntry(base + i * slot + stride, base + i * slot);
    } else {
      for (int64_t i = 0; i < rest; ++i) CopyEntry(base + i * slot + stride, base + i * slot);
    }
    return room_.ViewHeld();
  }
  bool WriteData(int64_t slot, const void* buf) {
    InScope();
    return room_.Write(DataOffset(slot, size_reg_), buf, static_cast<size_t>(size_reg_));
  }
  bool WriteBytes(int64_t offset, const void* buf, size_t n) {
    InScope();
    return room_.Write(offset, buf, n);
  }
  bool SetLength(int64_t length) {
    InScope();
    return room_.SetLength(length);
  }
  bool CutOrAssume(int64_t length) {
    InScope();
    return room_.CutOrAssume(length);
  }
  // Room for new slots from the slots' end `from` up to `length`.
  bool GrowFor(int64_t from, int64_t length) {
    InScope();
    return room_.GrowFor(from, length, SlotSize(size_reg_));
  }
  bool DropRoom() {
    InScope();
    return room_.DropRoom();
  }
  void PlaceSentinel(int64_t slots) {
    InScope();
    room_.PlaceSentinel(slots);
  }
  void SetDurable(bool on) {
    InScope();
    room_.SetDurable(on);
  }
  // The view's bytes [offset, offset + n) to store into, or null where the
  // view does not hold them.
  uint8_t* WritableView(int64_t offset, size_t n) {
    InScope();
    return room_.InView(offset, n) ? room_.view().data + offset : nullptr;
  }
  // An entry's five bytes into the view at `to`, in one store with the three
  // bytes after it as they are (see WriteEntryBytes); the eight bytes at `to`
  // lie in the view. Where those three are the next entry's (records of one
  // or two bytes), they are read before the store and stored back unchanged.
  static void CopyEntry(uint8_t* to, const uint8_t* from) {
    // Merged in registers (little-endian: the entry is the low five bytes).
    constexpr uint64_t kEntryBits = (uint64_t{1} << (8 * kEntrySize)) - 1;
    uint64_t now;
    uint32_t low;
    std::memcpy(&now, to, sizeof now);
    std::memcpy(&low, from, sizeof low);
    const uint64_t v = (now & ~kEntryBits) | low | uint64_t{from[4]} << 32;
    uint8_t word[8];
    std::memcpy(word, &v, sizeof word);
    RoomFile::StoreUnsplit(to, word);
  }
  // The same with the three bytes before the entry: the eight bytes ending
  // at `to + kEntrySize` lie in the view.
  static void CopyEntryBehind(uint8_t* to, const uint8_t* from) {
    constexpr int kBefore = 8 - kEntrySize;
    uint8_t word[8];
    std::memcpy(word, to - kBefore, kBefore);
    std::memcpy(word + kBefore, from, kEntrySize);
    RoomFile::StoreUnsplit(to - kBefore, word);
  }

  // The `count` entries from offset `first` on, one a slot, set to
  // `entry(i)` (null: a read failed) where they differ, the last first when
  // `step` is -1: a run of copies inside the view where it holds the whole
  // run and takes copies, else a read and WriteEntryBytes each.
  template <class Entry>
  bool CopyChanged(int64_t first, int64_t count, int step, Entry&& entry) {
    if (count <= 0) return true;
    const int64_t slot = SlotSize(size_reg_);
    const bool viewed = room_.ViewWrites() && room_.InSlots(first, (count - 1) * slot + 8);
    for (int64_t n = 0; n < count; ++n) {
      const int64_t i = step > 0 ? n : count - 1 - n;
      const int64_t offset = first + i * slot;
      const uint8_t* e = entry(i);
      if (e == nullptr) return false;
      if (viewed) {
        uint8_t* at = room_.view().data + offset;
        if (std::memcmp(at, e, kEntrySize) != 0) CopyEntry(at, e);
        continue;
      }
      uint8_t now[kEntrySize];
      if (!ReadBytes(offset, now, sizeof now)) return false;
      if (std::memcmp(now, e, kEntrySize) != 0 && !WriteEntryBytes(offset, e)) return false;
    }
    return !viewed || room_.ViewHeld();
  }

  RoomFile room_;
  int32_t size_reg_ = 0;
  std::vector<unsigned char> scratch_;  // one record, so a failed read changes no caller buffer
  std::vector<unsigned char> grow_;     // one slot: an entry and zeros
#ifdef TOLVEX_CHECK_SAVES
  int scopes_ = 0;  // writers' scopes open
#endif
};

}  // namespace tolvex
