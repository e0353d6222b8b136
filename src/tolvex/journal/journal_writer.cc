/*
 * Builds a record's body in one reused piece, writing it past a gap that Seal fills last with the
 * fixed part. Reserve comes first, then Start, which resets the counters and the hash, then the
 * appends, then Seal. Bytes are hashed in call order, so where the flushes fall does not change
 * the checksum.
 */
#include "journal/journal_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvex {

using namespace journal_record;  // the record's layout

bool RecordWriter::Reserve() {
  try {
    // Each buffer is tested by itself, so a call after a failure allocates just what is still
    // lacking.
    if (fixed_.size() != kFixed) fixed_.assign(kFixed, 0);
    if (buf_ == nullptr) buf_ = std::make_unique<uint8_t[]>(kChunk);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Reserve has sized the fixed part and the piece: nothing allocates here.
void RecordWriter::Start(File* journal, int64_t base, const uint8_t* fixed) {
  journal_ = journal;
  std::copy(fixed, fixed + kFixed, fixed_.begin());
  base_ = base;
  used_ = 0;
  written_ = 0;
  hash_ = Hasher{};
  regions_ = 0;
}

bool RecordWriter::Flush() {
  if (used_ == 0) return true;
  if (!journal_->WriteAt(base_ + static_cast<int64_t>(kFixed) + written_, buf_.get(), used_)) {
    return false;
  }
  written_ += static_cast<int64_t>(used_);
  used_ = 0;
  return true;
}

uint8_t* RecordWriter::Room(size_t n) {
  // A piece is never split across a flush: with 32 bytes held, a request for 65536 first writes
  // out the 32.
  if (used_ + n > kChunk && !Flush()) return nullptr;
  uint8_t* at = buf_.get() + used_;
  used_ += n;
  return at;
}

bool RecordWriter::Append(const void* p, size_t n) {
  uint8_t* to = Room(n);
  if (to == nullptr) return false;
  std::memcpy(to, p, n);
  hash_.Update(to, n);
  return true;
}

bool RecordWriter::AddRegion(const Region& g, bool kinds) {
  uint8_t head[kKindHead] = {};
  EncodeRegionHead(g, kinds, head);
  ++regions_;
  return Append(head, HeadSize(kinds));
}

bool RecordWriter::CopyRegion(int64_t from, int64_t n) {
  ++regions_;
  // 150000 bytes go as 65536, 65536 and 18928. A failed read leaves its room already counted, so
  // the record must be started again.
  for (int64_t done = 0; done < n;) {
    const auto k = static_cast<size_t>(std::min<int64_t>(n - done, kChunk));
    uint8_t* to = Room(k);
    if (to == nullptr || !journal_->ReadAt(from + done, to, k)) return false;
    hash_.Update(to, k);
    done += static_cast<int64_t>(k);
  }
  return true;
}

bool RecordWriter::Seal(uint64_t chained, bool sync, uint64_t* sum) {
  // Total() counts written bytes alone, so the piece must be empty before the length is taken.
  if (!Flush()) return false;
  const auto total = static_cast<uint64_t>(Total());
  PutU64(fixed_.data() + kOffTotal, total);
  PutInt32(fixed_.data() + kOffRegions, static_cast<int32_t>(regions_));
  *sum = RecordSum(fixed_.data(), hash_.Final(), chained);
  uint8_t bytes[kSum];
  PutU64(bytes, *sum);
  // The body and the checksum first, the fixed part (with the magic) last.
  return journal_->WriteAt(base_ + static_cast<int64_t>(total - kSum), bytes, kSum) &&
         journal_->WriteAt(base_, fixed_.data(), kFixed) && (!sync || journal_->Sync());
}

}  // namespace tolvex
