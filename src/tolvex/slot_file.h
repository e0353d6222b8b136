// Typed access to the data file: the header, index entry k, data slot p.
//
// The algorithms of the engine speak only in these terms; SlotFile turns them
// into byte offsets (64-bit) and moves the bytes, one call at a time and in
// the order called, with nothing held back: where the File offers a view of
// its bytes in memory, a transfer inside the file is a copy to or from that
// view, and everything else goes through the File's calls. Every call reports
// failure: a transfer that fails or comes up short returns false and never
// hands back a half-filled buffer as a success.
//
// Growth ahead: a viewed file of at least 256 KiB that needs a new slot at
// its end grows by a large step at once (its space taken by the File), and
// the slots that follow are copies into the view. Between two calls the file
// may then be longer than its slots; Length reports the length the format
// sees, every SetLength is exact, and Trim (at close) cuts the reserve off.
// Durable use keeps the one-slot growth, so its syncs cover exactly the
// slots written.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "file.h"
#include "format.h"
#include "tolvex.h"

namespace tolvex {

class SlotFile {
 public:
  explicit SlotFile(std::unique_ptr<File> file) : file_(std::move(file)) { view_ = file_->View(); }

  // The record size that offsets are computed with.
  void SetRecordSize(int32_t size_reg) {
    size_reg_ = size_reg;
    scratch_.assign(static_cast<size_t>(size_reg > 0 ? size_reg : 0), 0);
    grow_.assign(static_cast<size_t>(SlotSize(size_reg > 0 ? size_reg : 0)), 0);
  }
  int32_t RecordSize() const { return size_reg_; }

  bool ReadHeader(Header* h);
  bool WriteHeader(const Header& h);
  // Only the header's two counts, which lie side by side, in one store (or
  // one system call) that the death of the process cannot split: the file
  // shows either both old counts or both new ones.
  bool WriteCounts(int32_t registros, int32_t total) {
    uint8_t buf[8];
    PutInt32(buf, registros);
    PutInt32(buf + 4, total);
    static_assert(kOffNRegTotal == kOffNRegistros + 4);
    if (InView(kOffNRegistros, sizeof buf) && !durable_) {
      StoreUnsplit(view_.data + kOffNRegistros, buf);
      return ViewHeld();
    }
    // Within one page, a write is copied whole before a signal is taken.
    return file_->WriteAt(kOffNRegistros, buf, sizeof buf);
  }
  bool ReadEntry(int64_t k, BTree* e) {
    uint8_t buf[kEntrySize];
    if (!Read(EntryOffset(k, size_reg_), buf, sizeof buf)) return false;
    *e = DecodeEntry(buf);
    return true;
  }
  // Through the view an entry lands in one store (with its slot's next three
  // record bytes stored back as they are), so the death of the process
  // leaves it whole, old or new; through a system call only a page boundary
  // inside it can split it.
  bool WriteEntry(int64_t k, const BTree& e) {
    uint8_t buf[kEntrySize];
    EncodeEntry(e, buf);
    const int64_t offset = EntryOffset(k, size_reg_);
    if (view_.data != nullptr && offset == End()) return WriteNewSlot(offset, buf);
    if (size_reg_ >= 3 && InView(offset, 8) && (!durable_ || direct_writes_ >= kDirectWrites)) {
      CopyEntry(view_.data + offset, buf, true);
      Reached(offset + kEntrySize);
      return ViewHeld();
    }
    return Write(offset, buf, sizeof buf);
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
    if (!InView(offset, static_cast<size_t>((count - 1) * stride) + item)) {
      for (int64_t i = 0; i < count; ++i) {
        if (!Read(offset + i * stride, out + i * item, item)) return false;
      }
      return true;
    }
    const uint8_t* from = view_.data + offset;
    for (int64_t i = 0; i < count; ++i) std::memcpy(out + i * item, from + i * stride, item);
    return ViewHeld();
  }
  // Entries first .. first + count - 1 move by `delta` (1 or -1) indexes,
  // one at a time in the order that copies each before it is overwritten
  // (from the top down when moving up): the same writes as a ReadEntry and
  // a WriteEntry per entry, made as copies inside the view where they can
  // be. The target range must lie within the slots. On a failure *moved
  // (when given) tells how many entries had moved, -1 when that is not
  // known (a fault behind the view); *reached (when given) how many had
  // moved before the one whose copy failed, which the view checks entry by
  // entry when asked (that copy may have left anything in its target).
  bool ShiftEntries(int64_t first, int64_t count, int delta, int64_t* moved = nullptr,
                    int64_t* reached = nullptr) {
    if (moved != nullptr) *moved = -1;
    if (reached != nullptr) *reached = 0;
    if (count <= 0) return true;
    const int64_t stride = SlotSize(size_reg_) * delta;
    const int64_t lo = EntryOffset(delta > 0 ? first : first + delta, size_reg_);
    const auto span = static_cast<size_t>(count * SlotSize(size_reg_) + kEntrySize);
    const bool direct = durable_ && direct_writes_ < kDirectWrites;
    if (direct || !InView(lo, span + 3) || lo + static_cast<int64_t>(span) > End()) {
      for (int64_t i = 0; i < count; ++i) {
        const int64_t k = delta > 0 ? first + count - 1 - i : first + i;
        BTree e;
        if (moved != nullptr) *moved = i;
        if (reached != nullptr) *reached = i;
        if (!ReadEntry(k, &e) || !WriteEntry(k + delta, e)) return false;
      }
      return true;
    }
    uint8_t* base = view_.data + EntryOffset(first, size_reg_);
    const bool whole = size_reg_ >= 3;
    const int64_t slot = SlotSize(size_reg_);
    if (reached != nullptr) {
      // The fault flag after every entry, so a fault stops the shift where
      // it struck.
      const std::atomic<bool>* failed = view_.failed;
      uint8_t* at = base + (delta > 0 ? (count - 1) * slot : 0);
      const int64_t step = delta > 0 ? -slot : slot;
      for (int64_t i = 0; i < count; ++i, at += step) {
        CopyEntry(at + stride, at, whole);
        if (failed->load(std::memory_order_relaxed)) {
          *reached = i;
          ViewHeld();
          return false;
        }
      }
      return true;
    }
    if (delta > 0) {
      for (int64_t i = count - 1; i >= 0; --i)
        CopyEntry(base + i * slot + stride, base + i * slot, whole);
    } else {
      for (int64_t i = 0; i < count; ++i)
        CopyEntry(base + i * slot + stride, base + i * slot, whole);
    }
    return ViewHeld();
  }
  // Leaves `buf` untouched unless the whole record was read.
  bool ReadData(int64_t slot, void* buf) {
    if (!Read(DataOffset(slot, size_reg_), scratch_.data(), scratch_.size())) return false;
    std::memcpy(buf, scratch_.data(), scratch_.size());
    return true;
  }
  bool WriteData(int64_t slot, const void* buf) {
    return Write(DataOffset(slot, size_reg_), buf, static_cast<size_t>(size_reg_));
  }
  // Entry k and the data of slot k, which follow each other in the file.
  bool ReadSlot(int64_t k, BTree* e, void* buf) { return ReadEntry(k, e) && ReadData(k, buf); }

  // Exact: a reserve past the end is dropped too. A failed call leaves the
  // length the format sees as it was.
  bool SetLength(int64_t length) {
    bool ok = file_->SetLength(length);
    if (ok) end_ = -1;
    view_ = file_->View();
    return ok;
  }
  // The length the format sees: the reserve grown ahead is not counted. It
  // is the file's real length, as another process may have cut the file
  // underneath; a file found shorter than the view gets a view of what is
  // left, so no copy lands in pages past its real end.
  bool Length(int64_t* length) {
    if (end_ >= 0 && ReserveStillThere()) {
      *length = end_;
      return true;
    }
    if (!file_->Length(length)) return false;
    if (view_.data != nullptr && *length < view_.length) view_ = file_->View();
    if (end_ >= 0 && end_ < *length) *length = end_;
    return true;
  }
  // Called by an overwrite that has just asked the kernel and found the file
  // exactly `slots` long with no room past it, so that the next operations
  // check the length with one load rather than a system call (an overwrite
  // would spend most of its time in it). A load from the slots' own last
  // page could not keep the check exact: a cut inside that page leaves the
  // page partly in the file, so the load reads zeros and does not fault, and
  // that page holds slot bytes at every count, so such a cut always leaves
  // the file short. What the check needs is a page that starts at or past
  // the slots' end and lies inside the file: a load from it that does not
  // fault proves the file longer than that page's start, so it holds every
  // slot; a cut to that page's start or below faults, and the length is
  // then asked for. So the file grows, in zeros (room like the room grown
  // ahead: cut at close and by the next open), to the first page boundary
  // at or past its slots and one page more, the sentinel. Not for small
  // files, durable use (a power cut finds the slots' exact length) or a
  // file without a view; a growth that fails changes nothing.
  void PlaceSentinel(int64_t slots) {
    if (durable_ || end_ >= 0 || view_.data == nullptr || slots < kGrowAheadFrom ||
        view_.length != slots) {
      return;
    }
    const int64_t page = SystemPage();
    const bool ok = file_->SetLength((slots + page - 1) / page * page + page);
    view_ = file_->View();
    if (ok) end_ = slots;
  }
  // Treats the file as `length` bytes long from here on, however long it
  // really is (a cut that failed at open); Trim makes it so.
  void AssumeLength(int64_t length) { end_ = length; }
  // Cuts off what was grown ahead; true when nothing lies past the slots.
  bool Trim() {
    int64_t real = 0;
    if (end_ < 0) return true;
    if (!file_->Length(&real)) return false;
    return real <= end_ || SetLength(end_);
  }
  bool Sync() { return file_->Sync(); }
  // The operation is about to store into most pages of [from, to) through
  // the view: they are made writable in one call, where the first store
  // into each would take a fault of its own. Only a hint: the stores that
  // follow report their failures as always, and a view that does not start
  // on a page (one in plain memory) gets nothing from it.
  void WillWrite(int64_t from, int64_t to) {
    if (view_.data == nullptr) return;
    to = std::min(to, view_.length);
    from = std::max<int64_t>(0, from) / kPage * kPage;
    if (to > from)
      ::madvise(view_.data + from, static_cast<size_t>(to - from), MADV_POPULATE_WRITE);
  }

  // Durable use: each operation's first kDirectWrites writes go through the
  // File, written through, so the syncs of a small change write back only
  // its blocks; an operation that writes more (the entries of a long shift)
  // dirties many pages anyway, and the rest of its writes take the view.
  void SetDurable(bool on) {
    durable_ = on;
    file_->SetWriteThrough(on);
    // A power cut finds the file at its slots' length (else the next open
    // cuts it).
    if (on) Trim();
  }
  void NewOperation() { direct_writes_ = 0; }

  // Raw bytes at a file offset (the journal records and restores these).
  bool ReadBytes(int64_t offset, void* buf, size_t n) { return Read(offset, buf, n); }
  bool WriteBytes(int64_t offset, const void* buf, size_t n) { return Write(offset, buf, n); }

  // The view itself, for the short paths of reading (tolvex_read.cc): bytes
  // taken from it are trusted only once ViewHeld says no fault struck since,
  // and after a fault it is not touched again. One record's room beside it.
  const FileView& view() const { return view_; }
  unsigned char* scratch() { return scratch_.data(); }
  // A fault behind the view voids the copy just made; the view is dropped.
  bool ViewHeld() {
    if (!view_.failed->load(std::memory_order_relaxed)) return true;
    view_ = file_->View();
    return false;
  }

 private:
  // Eight bytes in one store instruction: a process dies between two
  // instructions, never inside one, so the bytes land all or none.
  static void StoreUnsplit(uint8_t* to, const uint8_t from[8]) {
    uint64_t v;
    std::memcpy(&v, from, sizeof v);
#if defined(__x86_64__)
    asm volatile("movq %1, (%0)" : : "r"(to), "r"(v) : "memory");
#else
    // A fixed 8-byte copy is one store on the other 64-bit targets.
    std::memcpy(to, &v, sizeof v);
#endif
  }
  // An entry's five bytes into the view at `to`: `whole` (a record of three
  // bytes or more), in one store with the three bytes after it as they are
  // (see WriteEntry); the eight bytes at `to` lie in the view.
  static void CopyEntry(uint8_t* to, const uint8_t* from, bool whole) {
    if (!whole) {
      std::memcpy(to, from, kEntrySize);
      return;
    }
    // Merged in registers (little-endian: the entry is the low five bytes).
    constexpr uint64_t kEntryBits = (uint64_t{1} << (8 * kEntrySize)) - 1;
    uint64_t now;
    uint32_t low;
    std::memcpy(&now, to, sizeof now);
    std::memcpy(&low, from, sizeof low);
    const uint64_t v = (now & ~kEntryBits) | low | uint64_t{from[4]} << 32;
    uint8_t word[8];
    std::memcpy(word, &v, sizeof word);
    StoreUnsplit(to, word);
  }
  bool InView(int64_t offset, size_t n) const {
    return view_.data != nullptr && offset >= 0 && offset + static_cast<int64_t>(n) <= view_.length;
  }
  // The reserve's last page is its sentinel: no slot goes into it, so one
  // load from it tells, without a system call (which would cost an append
  // most of its time), that the file still holds every byte below it. Were
  // the file cut short of that page (of its slots, or of the room before the
  // sentinel), the page would lie wholly past the end and the load would
  // fault; a cut inside the sentinel page leaves every slot byte in place.
  // The page is mapped once per growth.
  static int64_t SystemPage() {
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
    return page;
  }
  int64_t Sentinel() const { return (view_.length - 1) / SystemPage() * SystemPage(); }
  bool ReserveStillThere() {
    if (view_.data == nullptr || view_.length <= 0 || Sentinel() < end_) return false;
    static_cast<void>(*static_cast<volatile const uint8_t*>(view_.data + Sentinel()));
    return ViewHeld();
  }
  // Where the slots end: the view's end unless a reserve lies past them.
  int64_t End() const { return end_ >= 0 ? end_ : view_.length; }
  // The entry of a new slot at the end of a viewed file, then zeros where the
  // record goes, so the record that follows is a copy through the view. Into
  // the reserve when there is one (grown ahead here when it ran out); where
  // no reserve can be had (a full disk, durable use), the file grows by the
  // one slot in one call.
  bool WriteNewSlot(int64_t offset, const uint8_t entry[kEntrySize]) {
    std::memcpy(grow_.data(), entry, kEntrySize);
    const int64_t need = offset + static_cast<int64_t>(grow_.size());
    if (!durable_ &&
        (need <= Sentinel() || (offset >= kGrowAheadFrom && GrowAhead(offset, need)))) {
      std::memcpy(view_.data + offset, grow_.data(), grow_.size());
      end_ = need;
      return ViewHeld();
    }
    bool ok = file_->WriteAt(offset, grow_.data(), grow_.size());
    if (ok && end_ >= 0) end_ = need;  // a reserve left from before still lies past it
    view_ = file_->View();
    return ok;
  }
  // Grows the file from `end` (its slots' end) by a step of a MiB or an
  // eighth of its size; true when the view then holds `need` bytes. A
  // growth that fails leaves the file as it was.
  bool GrowAhead(int64_t end, int64_t need) {
    const int64_t step = std::max(kMinGrowth, end / 8);
    const int64_t target = std::max(need + SystemPage(), end + step);
    const bool ok = file_->SetLength(target);
    view_ = file_->View();
    if (!ok) return false;
    end_ = end;
    return view_.data != nullptr && need <= Sentinel();
  }
  bool Read(int64_t offset, void* buf, size_t n) {
    if (InView(offset, n)) {
      std::memcpy(buf, view_.data + offset, n);
      return ViewHeld();
    }
    return file_->ReadAt(offset, buf, n);
  }
  bool Write(int64_t offset, const void* buf, size_t n) {
    if (InView(offset, n) && (!durable_ || direct_writes_ >= kDirectWrites)) {
      std::memcpy(view_.data + offset, buf, n);
      Reached(offset + static_cast<int64_t>(n));
      return ViewHeld();
    }
    ++direct_writes_;
    bool ok = file_->WriteAt(offset, buf, n);
    view_ = file_->View();  // the file may have grown or moved its mapping
    if (ok) Reached(offset + static_cast<int64_t>(n));
    return ok;
  }
  // A write that ends past where the slots were taken to end (the file is
  // longer than the format sees) moves that end with it.
  void Reached(int64_t end) {
    if (end_ >= 0 && end > end_) end_ = end;
  }

  static constexpr int64_t kDirectWrites = 16;
  // A multiple of every page size the view can have been mapped with; the
  // mapping itself starts on a page.
  static constexpr int64_t kPage = 4096;
  // A file smaller than this grows slot by slot: a reserve of megabytes
  // beside a few kilobytes would be most of the file.
  static constexpr int64_t kGrowAheadFrom = int64_t{256} << 10;
  static constexpr int64_t kMinGrowth = int64_t{1} << 20;

  std::unique_ptr<File> file_;
  FileView view_;
  int32_t size_reg_ = 0;
  std::vector<unsigned char> scratch_;  // one record, so a failed read changes no caller buffer
  std::vector<unsigned char> grow_;     // one slot: an entry and zeros
  bool durable_ = false;
  int64_t direct_writes_ = 0;  // writes through the File in this operation
  int64_t end_ = -1;           // where the slots end while a reserve lies past them, else -1
};

}  // namespace tolvex
