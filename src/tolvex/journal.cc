// The journal's record: streamed out in pieces of at most kChunk bytes,
// streamed back in the same way at recovery and rollback, so neither ever
// holds more than a piece in memory, whatever the record's size.
#include "journal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format.h"
#include "journal_record.h"

namespace tolvex {
namespace {

using namespace journal_record;  // the record's layout and reading rules

constexpr uint8_t kZeros[8] = {};

void PutU32(uint8_t* p, uint32_t v) { PutInt32(p, static_cast<int32_t>(v)); }

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

void Journal::Hasher::Block(const uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    lane[i] =
        Rotl(lane[i] ^ (GetU64(p + 8 * i) * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
  }
}

void Journal::Hasher::Update(const uint8_t* p, size_t n) {
  bytes += n;
  if (have > 0) {
    const size_t take = std::min(n, sizeof carry - have);
    std::memcpy(carry + have, p, take);
    have += take;
    p += take;
    n -= take;
    if (have < sizeof carry) return;
    Block(carry);
    have = 0;
  }
  for (; n >= sizeof carry; p += sizeof carry, n -= sizeof carry) Block(p);
  std::memcpy(carry, p, n);
  have = n;
}

uint64_t Journal::Hasher::Final() const {
  uint64_t h = bytes;
  for (int i = 0; i < 4; ++i) h = Mix(h ^ Rotl(lane[i], 8 * i + 1));
  for (size_t i = 0; i < have; ++i) h = (h ^ carry[i]) * 0x100000001B3ull;
  return Mix(h);
}

std::string JournalName(const std::string& data_name) { return data_name + "-journal"; }

bool Journal::Begin(const Header& old, int64_t old_length) {
  out_of_memory_ = false;
  if (foreign_ || state_ == State::kStuck || state_ == State::kSealed) return false;
  try {
    if (fixed_.size() != kFixed) fixed_.assign(kFixed, 0);
    if (buf_ == nullptr) buf_ = std::make_unique<uint8_t[]>(kChunk);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  if (file_ == nullptr) {
    OpenStatus st = OpenStatus::kError;
    try {
      st = folder_->OpenCompanion(name_, true, &file_);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
    if (st == OpenStatus::kNotPlain) foreign_ = true;
    if (st != OpenStatus::kOk) {
      file_.reset();
      return false;
    }
    file_->SetWriteThrough(durable_);
  }
  // Durable: a record under a name the disk may drop would protect nothing.
  if (durable_ && !name_synced_) {
    if (!folder_->Sync()) return false;
    name_synced_ = true;
  }
  // Whatever record is there (a cut still owed included) stops being whole
  // before a byte of the new one lands.
  if (!file_->WriteAt(0, kZeros, sizeof kZeros)) return false;
  std::fill(fixed_.begin(), fixed_.end(), uint8_t{0});
  std::memcpy(fixed_.data(), kMagic, 8);
  PutU64(fixed_.data() + kOffOld, static_cast<uint64_t>(old_length));
  EncodeHeader(old, fixed_.data() + kOffOldHeader);
  used_ = 0;
  written_ = 0;
  hash_ = Hasher{};
  regions_ = 0;
  old_length_ = old_length;
  cut_length_ = -1;
  state_ = State::kBuilding;
  return true;
}

bool Journal::Flush() {
  if (used_ == 0) return true;
  if (!file_->WriteAt(static_cast<int64_t>(kFixed) + written_, buf_.get(), used_)) {
    return false;
  }
  written_ += static_cast<int64_t>(used_);
  used_ = 0;
  return true;
}

uint8_t* Journal::Room(size_t n) {
  if (used_ + n > kChunk && !Flush()) return nullptr;
  uint8_t* at = buf_.get() + used_;
  used_ += n;
  return at;
}

bool Journal::Append(const void* p, size_t n) {
  uint8_t* to = Room(n);
  if (to == nullptr) return false;
  std::memcpy(to, p, n);
  hash_.Update(to, n);
  return true;
}

bool Journal::AddRegion(int64_t offset, int64_t stride, uint32_t item, uint32_t count) {
  uint8_t head[kRegionHead];
  PutU64(head, static_cast<uint64_t>(offset));
  PutU64(head + 8, static_cast<uint64_t>(stride));
  PutU32(head + 16, item);
  PutU32(head + 20, count);
  ++regions_;
  return Append(head, sizeof head);
}

bool Journal::SaveBytes(SlotFile& data, int64_t offset, int64_t n) {
  if (state_ != State::kBuilding) return false;
  n = std::min(n, old_length_ - offset);
  while (n > 0) {
    const int64_t region = std::min(n, kMaxItem);
    if (!AddRegion(offset, region, static_cast<uint32_t>(region), 1)) return false;
    // Read straight into the record, a piece at a time.
    for (int64_t left = region; left > 0;) {
      const auto k = static_cast<size_t>(std::min<int64_t>(left, kChunk));
      uint8_t* to = Room(k);
      if (to == nullptr || !data.ReadBytes(offset, to, k)) return false;
      hash_.Update(to, k);
      offset += static_cast<int64_t>(k);
      left -= static_cast<int64_t>(k);
    }
    n -= region;
  }
  return true;
}

bool Journal::SaveEntries(SlotFile& data, int64_t first, int64_t count) {
  return SaveStrided(data, EntryOffset(first, data.RecordSize()), kEntrySize, count);
}

bool Journal::SaveData(SlotFile& data, int64_t first, int64_t count) {
  const int32_t size = data.RecordSize();
  // A record too large for a piece goes region by region.
  if (static_cast<size_t>(size) > kChunk) {
    for (int64_t i = 0; i < count; ++i) {
      if (!SaveBytes(data, DataOffset(first + i, size), size)) return false;
    }
    return true;
  }
  return SaveStrided(data, DataOffset(first, size), static_cast<size_t>(size), count);
}

bool Journal::SaveStrided(SlotFile& data, int64_t offset, size_t item, int64_t count) {
  if (state_ != State::kBuilding) return false;
  const int64_t stride = SlotSize(data.RecordSize());
  // Items that lie past the old end are new; restoring the length drops them.
  while (count > 0 && offset + (count - 1) * stride + static_cast<int64_t>(item) > old_length_) {
    --count;
  }
  if (count <= 0) return true;
  if (!AddRegion(offset, stride, static_cast<uint32_t>(item), static_cast<uint32_t>(count))) {
    return false;
  }
  // A batch of items at a time, read straight into the record.
  const auto batch = static_cast<int64_t>(kChunk / item);
  for (int64_t i = 0; i < count;) {
    const int64_t k = std::min(batch, count - i);
    const auto bytes = static_cast<size_t>(k) * item;
    uint8_t* to = Room(bytes);
    if (to == nullptr || !data.ReadStrided(offset + i * stride, item, k, to)) return false;
    hash_.Update(to, bytes);
    i += k;
  }
  return true;
}

bool Journal::Seal(const Header* mark, int64_t cut_length) {
  if (state_ != State::kBuilding || !Flush()) return false;
  const auto total = static_cast<uint64_t>(kFixed) + static_cast<uint64_t>(written_) + kSum;
  PutU64(fixed_.data() + kOffTotal, total);
  PutU64(fixed_.data() + kOffCut, static_cast<uint64_t>(cut_length));
  if (mark != nullptr) {
    fixed_[kOffHasMark] = 1;
    EncodeHeader(*mark, fixed_.data() + kOffMark);
  }
  PutU32(fixed_.data() + kOffRegions, regions_);
  uint8_t sum[kSum];
  PutU64(sum, RecordSum(fixed_.data(), hash_.Final()));
  // The body and the checksum first, the fixed part (with the magic) last.
  if (!file_->WriteAt(static_cast<int64_t>(total - kSum), sum, kSum) ||
      !file_->WriteAt(0, fixed_.data(), kFixed) || (durable_ && !file_->Sync())) {
    return false;
  }
  cut_length_ = cut_length;
  state_ = State::kSealed;
  return true;
}

bool Journal::Void() {
  state_ = State::kIdle;
  // A record that could not be voided is still sound to find: it names a
  // file state that is either restored already or has moved on.
  return file_ == nullptr || file_->WriteAt(0, kZeros, sizeof kZeros);
}

bool Journal::Finish(SlotFile& data) {
  if (cut_length_ >= 0 && (!data.SetLength(cut_length_) || (durable_ && !data.Sync()))) {
    state_ = State::kCutPending;
    return false;
  }
  Void();
  return true;
}

bool Journal::RollBack(SlotFile& data) {
  // Durable: a header the operation may have written (its sync failed) goes
  // back first and reaches the disk; else a power cut part-way through the
  // rollback could keep it over half-restored bytes, and recovery would take
  // that file for the finished operation.
  const bool header_back =
      !durable_ || (fixed_.size() == kFixed &&
                    data.WriteBytes(0, fixed_.data() + kOffOldHeader, kHeaderSize) && data.Sync());
  if (!header_back || Apply(data, true) != Applied::kDone || (durable_ && !data.Sync())) {
    state_ = State::kStuck;
    return false;
  }
  Void();
  return true;
}

bool Journal::Settle(SlotFile& data) {
  switch (state_) {
    case State::kStuck:
    case State::kSealed:
      return RollBack(data);
    case State::kCutPending:
      // The file is sound without the cut, only longer; an operation may go
      // on when it still fails (its record then replaces this one).
      Finish(data);
      return true;
    case State::kIdle:
    case State::kBuilding:
      return true;
  }
  return true;
}

bool Journal::Recover(SlotFile& data) {
  const OpenStatus st = folder_->OpenCompanion(name_, false, &file_);
  if (st == OpenStatus::kNotFound || st == OpenStatus::kNotPlain) {
    file_.reset();
    foreign_ = st == OpenStatus::kNotPlain;
    return true;
  }
  // A journal that cannot be read may still hold a record: that is a failed
  // recovery, never "nothing to recover", or the open would go on without it.
  if (st != OpenStatus::kOk) return false;
  file_->SetWriteThrough(durable_);
  if (buf_ == nullptr) buf_ = std::make_unique<uint8_t[]>(kChunk);
  switch (Apply(data, false)) {
    case Applied::kFailed:
      return false;
    case Applied::kDone:
      // What was put back reaches the disk before the record gives way, or
      // a power cut could keep the voiding and lose the repair.
      if (!data.Sync()) return false;
      Void();
      return true;
    case Applied::kNoRecord:
      return true;
  }
  return true;
}

void Journal::Close(bool keep) {
  if (file_ == nullptr) return;
  file_.reset();
  if (!keep && !needed() && folder_->Remove(name_) && durable_) folder_->Sync();
}

Journal::Applied Journal::Apply(SlotFile& data, bool in_flight) {
  uint8_t fixed[kFixed];
  int64_t end = 0;
  switch (ReadWhole(*file_, fixed, &end, buf_.get())) {
    case Read::kFailed:
      return Applied::kFailed;
    case Read::kNo:
      return Applied::kNoRecord;
    case Read::kYes:
      break;
  }
  // What the record claims must describe a file; anything else is not ours
  // and never reaches the data file.
  Claims c;
  if (!DecodeClaims(fixed, &c)) return in_flight ? Applied::kFailed : Applied::kDone;
  const int64_t old_length = c.old_length;

  int64_t length = 0;
  if (!data.Length(&length)) return Applied::kFailed;
  if (!in_flight) {
    if (length < kHeaderSize) return Applied::kDone;
    uint8_t now[kHeaderSize];
    if (!data.ReadBytes(0, now, sizeof now)) return Applied::kFailed;
    switch (StateOf(c, now, length)) {
      case FileState::kCommitted:
        if (c.cut >= 0 && length > c.cut && !data.SetLength(c.cut)) return Applied::kFailed;
        return Applied::kDone;
      case FileState::kOther:
        return Applied::kDone;
      case FileState::kInterrupted:
        break;
    }
  } else if (length < old_length) {
    return Applied::kFailed;  // cut short underneath: it cannot be made whole
  }

  // All regions are checked before the first byte is put back.
  switch (RegionsFit(*file_, c, end)) {
    case Fit::kFailed:
      return Applied::kFailed;
    case Fit::kNo:
      return in_flight ? Applied::kFailed : Applied::kDone;
    case Fit::kYes:
      break;
  }

  uint8_t* const piece = buf_.get();  // held since Begin or Recover: nothing allocates here
  int64_t at = kFixed;
  for (uint32_t r = 0; r < c.regions; ++r) {
    uint8_t head[kRegionHead];
    if (!file_->ReadAt(at, head, sizeof head)) return Applied::kFailed;
    const auto [offset, stride, item, count] = DecodeRegion(head);
    at += static_cast<int64_t>(kRegionHead);
    if (item <= static_cast<int64_t>(kChunk)) {
      // Small items (entries) a batch at a time.
      const int64_t batch = static_cast<int64_t>(kChunk) / item;
      for (int64_t i = 0; i < count; i += batch) {
        const int64_t k = std::min(batch, count - i);
        if (!file_->ReadAt(at, piece, static_cast<size_t>(k * item))) {
          return Applied::kFailed;
        }
        for (int64_t j = 0; j < k; ++j) {
          if (!data.WriteBytes(offset + stride * (i + j), piece + j * item,
                               static_cast<size_t>(item))) {
            return Applied::kFailed;
          }
        }
        at += k * item;
      }
    } else {
      for (int64_t i = 0; i < count; ++i) {
        const int64_t where = offset + stride * i;
        for (int64_t done = 0; done < item;) {
          const auto k = static_cast<size_t>(std::min<int64_t>(item - done, kChunk));
          if (!file_->ReadAt(at, piece, k) || !data.WriteBytes(where + done, piece, k)) {
            return Applied::kFailed;
          }
          done += static_cast<int64_t>(k);
          at += static_cast<int64_t>(k);
        }
      }
    }
  }
  if (length > old_length && !data.SetLength(old_length)) return Applied::kFailed;
  return Applied::kDone;
}

}  // namespace tolvex
