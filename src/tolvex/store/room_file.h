// The data file's bytes, and the room grown ahead of its slots: the one place
// that knows the file may be longer than the format sees.
//
// RoomFile lies between SlotFile, which turns entries and slots into byte
// offsets, and the File beneath, which may offer a view of its bytes in
// memory. It moves bytes as copies to or from the view where the view holds
// them, and through the File's calls everywhere else, one call at a time and
// in the order called. It alone holds:
// - the growth ahead: a viewed file of at least 256 KiB that needs a new slot
//   at its end grows at once by a step (a MiB or an eighth of the file, its
//   space taken by the File), and the slots that follow are copies into that
//   room. Durable use grows by the one slot, so its syncs cover exactly the
//   slots written;
// - the slots' end while room lies past it, so Length reports the length the
//   format sees and never the room;
// - the sentinel: the room's last page, which no slot goes into, so that one
//   load from it proves, without a system call, that the file still holds
//   every byte below it (see ReserveStillThere and PlaceSentinel);
// - a length assumed where a cut failed (CutOrAssume): the file is taken as that
//   long from then on, and DropRoom, at close, tries the cut again.
//
// The calls on the length all move the one end the format sees: SetLength
// makes the file that long exactly, CutOrAssume cuts it or else assumes it
// cut, AssumeLength assumes a length without cutting (a reader's), DropRoom
// gives back the room past the end.
//
// Guarantees: the room holds zeros only, and a failed growth changes nothing
// the format sees (the File takes a failed growth back). SetLength and CutOrAssume
// are exact: the room goes with them. CutOrAssume never lengthens a file found
// shorter (cut underneath by another process): its slots would come back as
// zeros. A death leaves the room as zeros past the slots, which the next open
// cuts (OursPastSlots in past_slots.h, whose bound is MostRoom).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tolvex/file.h"

namespace tolvex {

class RoomFile {
 public:
  // A file smaller than this grows slot by slot: a reserve of megabytes
  // beside a few kilobytes would be most of the file.
  static constexpr int64_t kGrowAheadFrom = int64_t{256} << 10;
  // The step the room grows by when the slots end at `end`.
  static constexpr int64_t GrowthStep(int64_t end) { return std::max(kMinGrowth, end / 8); }
  // The most a batch of new slots grows the file by at once (GrowFor).
  static constexpr int64_t kMostBatch = int64_t{64} << 20;
  // The most zeros ever found past slots that end at `end` or later: a step
  // grown from no further than there (it holds the new slot and a page,
  // which a MiB always does), the sentinel's two pages, or what a batch
  // grew and did not fill.
  static constexpr int64_t MostRoom(int64_t end) { return std::max(kMostBatch, GrowthStep(end)); }

  explicit RoomFile(std::unique_ptr<File> file) : file_(std::move(file)) { view_ = file_->View(); }

  // The view: the file's bytes [0, view().length), room included. Bytes
  // taken from it are trusted only once ViewHeld says no fault struck since.
  const FileView& view() const { return view_; }
  bool InView(int64_t offset, size_t n) const {
    return view_.data != nullptr && offset >= 0 && offset + static_cast<int64_t>(n) <= view_.length;
  }
  // A fault behind the view voids the copy just made; the view is dropped.
  bool ViewHeld() {
    if (!view_.failed->load(std::memory_order_relaxed)) return true;
    view_ = file_->View();
    return false;
  }
  // Whether the view holds [offset, offset + n) inside the slots.
  bool InSlots(int64_t offset, size_t n) const {
    return InView(offset, n) && offset + static_cast<int64_t>(n) <= End();
  }
  // How many writes from here on go through the File before Write copies
  // into the view (durable use's first writes of an operation).
  int64_t WritesThroughFile() const {
    return durable_ ? std::max<int64_t>(0, kDirectWrites - direct_writes_) : 0;
  }
  // Whether `offset` is the slots' end of a viewed file, where a new slot goes.
  bool AtEnd(int64_t offset) const { return view_.data != nullptr && offset == End(); }

  bool Read(int64_t offset, void* buf, size_t n) {
    if (InView(offset, n)) {
      std::memcpy(buf, view_.data + offset, n);
      return ViewHeld();
    }
    return file_->ReadAt(offset, buf, n);
  }
  bool Write(int64_t offset, const void* buf, size_t n) {
    if (InView(offset, n) && ViewWrites()) {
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
  // Eight bytes at `offset` that land all or none: one store into the view
  // (a process dies between two instructions, never inside one), or one
  // write, which within one page is copied whole before a signal is taken.
  bool WriteUnsplit(int64_t offset, const uint8_t bytes[8]) {
    if (InView(offset, 8) && !durable_) {
      StoreUnsplit(view_.data + offset, bytes);
      return ViewHeld();
    }
    return file_->WriteAt(offset, bytes, 8);
  }
  // A new slot, `n` bytes (its entry, then zeros where its record goes), at
  // the slots' end of a viewed file (AtEnd), so the record that follows is a
  // copy through the view. Into the room when there is some (grown here when
  // it ran out); where none can be had (a full disk, durable use, a small
  // file), the file grows by the one slot in one call.
  bool WriteNewSlot(int64_t offset, const uint8_t* slot, size_t n) {
    const int64_t need = offset + static_cast<int64_t>(n);
    if (!durable_ &&
        (need <= Sentinel() || (offset >= kGrowAheadFrom && GrowAhead(offset, need)))) {
      std::memcpy(view_.data + offset, slot, n);
      end_ = need;
      return ViewHeld();
    }
    bool ok = file_->WriteAt(offset, slot, n);
    if (ok && end_ >= 0) end_ = need;  // a reserve left from before still lies past it
    view_ = file_->View();
    return ok;
  }

  // The length the format sees: the room is not counted. It is the file's
  // real length, as another process may have cut the file underneath: with
  // room, the sentinel shows the slots are all there; else the File is
  // asked, and a file found shorter than the view gets a view of what is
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
  // Exact: the room past the end goes too. A failed call leaves the length
  // the format sees as it was.
  bool SetLength(int64_t length) {
    bool ok = file_->SetLength(length);
    if (ok) end_ = -1;
    view_ = file_->View();
    return ok;
  }
  // Cuts the file to `length`, or else takes it as that long from here on
  // (DropRoom, at close, tries again, and the next open cuts what is ours). A
  // file that is no longer (as the format sees it) is left as it is, and
  // never lengthened. True when it is now at most `length` long; false when
  // the length is only assumed.
  bool CutOrAssume(int64_t length) {
    int64_t now = 0;
    if (Length(&now) && now <= length) return true;
    if (SetLength(length)) return true;
    end_ = length;
    return false;
  }
  // Makes room for new slots of `slot` bytes each from `from` (the slots'
  // end) to `length`: the file grows to that length in one call, which
  // takes the space at once, so a full disk fails a batch before its first
  // slot; but never by more than kMostBatch past `from`, so a death leaves
  // no more zeros than MostRoom. The slots past that grow the file as they
  // are written, through WriteNewSlot. Exact: no room is left past `length`.
  bool GrowFor(int64_t from, int64_t length, int64_t slot) {
    const int64_t target = std::min(length, from + std::max<int64_t>(1, kMostBatch / slot) * slot);
    int64_t now = 0;
    if (!Length(&now)) return false;
    return now >= target || SetLength(target);
  }
  // Takes the file as `length` long, cutting nothing: a reader's view of a
  // file with bytes past its slots.
  void AssumeLength(int64_t length) { end_ = length; }
  // Cuts off the room; true when nothing lies past the slots.
  bool DropRoom() {
    int64_t real = 0;
    if (end_ < 0) return true;
    if (!file_->Length(&real)) return false;
    return real <= end_ || SetLength(end_);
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

  bool Sync() { return file_->Sync(); }
  // Durable use: each operation's first kDirectWrites writes go through the
  // File, written through, so the syncs of a small change write back only
  // its blocks; an operation that writes more (the entries of a long shift)
  // dirties many pages anyway, and the rest of its writes take the view.
  // Turning it on cuts the room off, so a power cut finds the file at its
  // slots' length (else the next open cuts it).
  void SetDurable(bool on) {
    durable_ = on;
    file_->SetWriteThrough(on);
    if (on) DropRoom();
  }
  void NewOperation() { direct_writes_ = 0; }
  // A hint to the File about the view's bytes [from, to) (see Advice), such
  // as an operation about to store into most pages of it, which are then
  // made writable in one call where the first store into each would take a
  // fault of its own. Only a hint: the stores that follow report their
  // failures as always.
  void Advise(Advice advice, int64_t from, int64_t to) {
    if (view_.data != nullptr && to > from) file_->Advise(advice, from, to - from);
  }

  // Eight bytes into the view in one store instruction: a process dies
  // between two instructions, never inside one, so the bytes land all or none.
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
  // Whether a write now may be a copy into the view (durable use makes an
  // operation's first writes through the File).
  bool ViewWrites() const { return !durable_ || direct_writes_ >= kDirectWrites; }

 private:
  static constexpr int64_t kMinGrowth = int64_t{1} << 20;
  static constexpr int64_t kDirectWrites = 16;
  // The page a view not mapped in pages is taken to have.
  static constexpr int64_t kPage = 4096;
  // The largest slot (a record of 65,535 bytes and its entry) and the largest
  // page leave room in the smallest step: MostRoom holds.
  static_assert(kMinGrowth >= (int64_t{65535} + 5) + 2 * (int64_t{64} << 10));

  // The pages the view is mapped in.
  int64_t SystemPage() const { return view_.page > 0 ? view_.page : kPage; }
  // Where the slots end: the view's end unless a reserve lies past them.
  int64_t End() const { return end_ >= 0 ? end_ : view_.length; }
  // The reserve's last page is its sentinel: no slot goes into it, so one
  // load from it tells, without a system call (which would cost an append
  // most of its time), that the file still holds every byte below it. Were
  // the file cut short of that page (of its slots, or of the room before the
  // sentinel), the page would lie wholly past the end and the load would
  // fault; a cut inside the sentinel page leaves every slot byte in place.
  // The page is mapped once per growth.
  int64_t Sentinel() const { return (view_.length - 1) / SystemPage() * SystemPage(); }
  bool ReserveStillThere() {
    if (view_.data == nullptr || view_.length <= 0 || Sentinel() < end_) return false;
    static_cast<void>(*static_cast<volatile const uint8_t*>(view_.data + Sentinel()));
    return ViewHeld();
  }
  // Grows the file from `end` (its slots' end) by a step; true when the view
  // then holds `need` bytes below the sentinel. A growth that fails leaves
  // the file as it was.
  bool GrowAhead(int64_t end, int64_t need) {
    const int64_t target = std::max(need + SystemPage(), end + GrowthStep(end));
    const bool ok = file_->SetLength(target);
    view_ = file_->View();
    if (!ok) return false;
    end_ = end;
    return view_.data != nullptr && need <= Sentinel();
  }
  // A write that ends past where the slots were taken to end (the file is
  // longer than the format sees) moves that end with it.
  void Reached(int64_t end) {
    if (end_ >= 0 && end > end_) end_ = end;
  }

  std::unique_ptr<File> file_;
  FileView view_;
  bool durable_ = false;
  int64_t direct_writes_ = 0;  // writes through the File in this operation
  int64_t end_ = -1;           // where the slots end while a reserve lies past them, else -1
};

}  // namespace tolvex
