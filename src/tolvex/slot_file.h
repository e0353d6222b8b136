// Typed access to the data file: the header, index entry k, data slot p.
//
// The algorithms of the engine speak only in these terms; SlotFile turns them
// into byte offsets (64-bit) and moves the bytes, one call at a time and in
// the order called, with nothing held back: where the File offers a view of
// its bytes in memory, a transfer inside the file is a copy to or from that
// view, and everything else goes through the File's calls. Every call reports
// failure: a transfer that fails or comes up short returns false and never
// hands back a half-filled buffer as a success.
#pragma once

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
  bool ReadEntry(int64_t k, BTree* e) {
    uint8_t buf[kEntrySize];
    if (!Read(EntryOffset(k, size_reg_), buf, sizeof buf)) return false;
    *e = DecodeEntry(buf);
    return true;
  }
  bool WriteEntry(int64_t k, const BTree& e) {
    uint8_t buf[kEntrySize];
    EncodeEntry(e, buf);
    const int64_t offset = EntryOffset(k, size_reg_);
    if (view_.data != nullptr && offset == view_.length) return WriteNewSlot(offset, buf);
    return Write(offset, buf, sizeof buf);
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

  bool SetLength(int64_t length) {
    bool ok = file_->SetLength(length);
    view_ = file_->View();
    return ok;
  }
  bool Length(int64_t* length) { return file_->Length(length); }
  bool Sync() { return file_->Sync(); }

  // Durable use: each operation's first kDirectWrites writes go through the
  // File, written through, so the syncs of a small change write back only
  // its blocks; an operation that writes more (the entries of a long shift)
  // dirties many pages anyway, and the rest of its writes take the view.
  void SetDurable(bool on) {
    durable_ = on;
    file_->SetWriteThrough(on);
  }
  void NewOperation() { direct_writes_ = 0; }

  // Raw bytes at a file offset (the journal records and restores these).
  bool ReadBytes(int64_t offset, void* buf, size_t n) { return Read(offset, buf, n); }
  bool WriteBytes(int64_t offset, const void* buf, size_t n) { return Write(offset, buf, n); }

 private:
  bool InView(int64_t offset, size_t n) const {
    return view_.data != nullptr && offset >= 0 && offset + static_cast<int64_t>(n) <= view_.length;
  }
  // The entry of a new slot at the end of a viewed file: the file grows by
  // the whole slot in one call (entry, then zeros where the record goes), so
  // the record that follows is a copy through the view, not a second call.
  bool WriteNewSlot(int64_t offset, const uint8_t entry[kEntrySize]) {
    std::memcpy(grow_.data(), entry, kEntrySize);
    bool ok = file_->WriteAt(offset, grow_.data(), grow_.size());
    view_ = file_->View();
    return ok;
  }
  // A fault behind the view voids the copy just made; the view is dropped.
  bool ViewHeld() {
    if (!view_.failed->load(std::memory_order_relaxed)) return true;
    view_ = file_->View();
    return false;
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
      return ViewHeld();
    }
    ++direct_writes_;
    bool ok = file_->WriteAt(offset, buf, n);
    view_ = file_->View();  // the file may have grown or moved its mapping
    return ok;
  }

  static constexpr int64_t kDirectWrites = 16;

  std::unique_ptr<File> file_;
  FileView view_;
  int32_t size_reg_ = 0;
  std::vector<unsigned char> scratch_;  // one record, so a failed read changes no caller buffer
  std::vector<unsigned char> grow_;     // one slot: an entry and zeros
  bool durable_ = false;
  int64_t direct_writes_ = 0;  // writes through the File in this operation
};

}  // namespace tolvex
