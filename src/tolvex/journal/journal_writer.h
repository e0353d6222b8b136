// The writer of one journal record at a time (doc/journal-format.md): the
// body streamed out a piece at a time and hashed as it goes, then the
// checksum, then the fixed part with its magic, last. It holds no more than
// a piece in memory whatever the record's size, and the same piece serves
// the reads of a rollback or a recovery, so that none allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "journal/journal_format.h"
#include "tolvex/file.h"

namespace tolvex {

class RecordWriter {
 public:
  // Sizes the fixed part and the piece; false for want of memory (never
  // throws). Until it succeeds nothing else may be called.
  bool Reserve();
  // Starts a record at `base` of `journal` from the fixed part `fixed`.
  void Start(File* journal, int64_t base, const uint8_t* fixed);
  // Room for `n` more body bytes (at most a piece), the piece written out
  // when full; null when that write failed. The bytes put there enter the
  // checksum through Took.
  uint8_t* Room(size_t n);
  void Took(const uint8_t* p, size_t n) { hash_.Update(p, n); }
  bool Append(const void* p, size_t n);
  // A region head; `kinds`: the record names its kinds of write.
  bool AddRegion(const journal_record::Region& g, bool kinds);
  // A region copied whole from `n` bytes of the journal at `from`, its head
  // included.
  bool CopyRegion(int64_t from, int64_t n);
  // Writes out what the piece holds.
  bool Flush();
  // Writes the checksum (chained to `chained`) and the fixed part, then
  // syncs the journal when `sync`; *sum gets the checksum.
  bool Seal(uint64_t chained, bool sync, uint64_t* sum);

  // The fixed part being built, kFixed bytes.
  uint8_t* fixed() { return fixed_.data(); }
  int64_t base() const { return base_; }
  // Where the next body byte goes in the journal.
  int64_t Next() const {
    return base_ + static_cast<int64_t>(journal_record::kFixed) + written_ +
           static_cast<int64_t>(used_);
  }
  // The record's length once sealed, its checksum included.
  int64_t Total() const {
    return static_cast<int64_t>(journal_record::kFixed + journal_record::kSum) + written_;
  }
  uint32_t regions() const { return regions_; }
  // The piece, for reading while no record is built.
  uint8_t* piece() { return buf_.get(); }

 private:
  File* journal_ = nullptr;
  std::vector<uint8_t> fixed_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;      // body bytes in the piece, not yet written
  int64_t written_ = 0;  // body bytes written, after the fixed part
  journal_record::Hasher hash_;
  uint32_t regions_ = 0;
  int64_t base_ = 0;
};

}  // namespace tolvex
