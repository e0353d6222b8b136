// Typed access to the data file: the header, index entry k, data slot p.
//
// The algorithms of the engine speak only in these terms; SlotFile turns them
// into byte offsets (64-bit) and transfers through File. Every call reports
// failure: a transfer that fails or comes up short returns false and never
// hands back a half-filled buffer as a success.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file.h"
#include "format.h"
#include "tolvex.h"

namespace tolvex {

class SlotFile {
 public:
  explicit SlotFile(std::unique_ptr<File> file) : file_(std::move(file)) {}

  // The record size that offsets are computed with.
  void SetRecordSize(int32_t size_reg) {
    size_reg_ = size_reg;
    scratch_.assign(static_cast<size_t>(size_reg > 0 ? size_reg : 0), 0);
  }
  int32_t RecordSize() const { return size_reg_; }

  bool ReadHeader(Header* h);
  bool WriteHeader(const Header& h);
  bool ReadEntry(int64_t k, BTree* e);
  bool WriteEntry(int64_t k, const BTree& e);
  // Leaves `buf` untouched unless the whole record was read.
  bool ReadData(int64_t slot, void* buf);
  bool WriteData(int64_t slot, const void* buf);
  // Entry k and the data of slot k, which follow each other in the file.
  bool ReadSlot(int64_t k, BTree* e, void* buf);

  bool SetLength(int64_t length) { return file_->SetLength(length); }
  bool Length(int64_t* length) { return file_->Length(length); }
  bool Sync() { return file_->Sync(); }
  File* file() { return file_.get(); }

 private:
  std::unique_ptr<File> file_;
  int32_t size_reg_ = 0;
  std::vector<unsigned char> scratch_;  // one record, so a failed read changes no caller buffer
};

}  // namespace tolvex
