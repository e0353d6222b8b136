#include "journal.h"

#include <algorithm>
#include <cstring>

#include "format.h"

namespace tolvex {
namespace {

constexpr char kMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '1'};
constexpr size_t kOffTotal = 8;
constexpr size_t kOffOld = 16;
constexpr size_t kOffNew = 24;
constexpr size_t kOffHasMark = 32;
constexpr size_t kOffMark = 33;
constexpr size_t kOffRegions = kOffMark + kHeaderSize;
constexpr size_t kFixed = kOffRegions + 4;
constexpr size_t kRegionHead = 24;
constexpr size_t kSum = 8;
constexpr int64_t kMaxItem = int64_t{1} << 30;

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { PutInt32(p, static_cast<int32_t>(v)); }
uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// A fast 64-bit checksum, word by word; enough to tell a torn or stale record
// from a whole one.
uint64_t Checksum(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    h ^= GetU64(p) * 0x87C37B91114253D5ull;
    h = Rotl(h, 31) * 0x4CF5AD432745937Full;
  }
  for (; n > 0; ++p, --n) h = (h ^ *p) * 0x100000001B3ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// Appends a region header and room for its items; returns where they go.
uint8_t* AddRegion(std::vector<uint8_t>* rec, int64_t offset, int64_t stride, uint32_t item,
                   uint32_t count) {
  size_t at = rec->size();
  rec->resize(at + kRegionHead + size_t{item} * count);
  uint8_t* p = rec->data() + at;
  PutU64(p, static_cast<uint64_t>(offset));
  PutU64(p + 8, static_cast<uint64_t>(stride));
  PutU32(p + 16, item);
  PutU32(p + 20, count);
  return p + kRegionHead;
}

// A whole record: magic, its own length, and a checksum that matches.
bool Whole(const std::vector<uint8_t>& rec) {
  if (rec.size() < kFixed + kSum || std::memcmp(rec.data(), kMagic, 8) != 0) return false;
  if (GetU64(rec.data() + kOffTotal) != rec.size()) return false;
  return Checksum(rec.data(), rec.size() - kSum) == GetU64(rec.data() + rec.size() - kSum);
}

}  // namespace

std::string JournalPath(const std::string& data_path) { return data_path + "-journal"; }

void Journal::Begin(int64_t old_length) {
  rec_.assign(kFixed, 0);
  std::memcpy(rec_.data(), kMagic, 8);
  PutU64(rec_.data() + kOffOld, static_cast<uint64_t>(old_length));
  PutU64(rec_.data() + kOffNew, static_cast<uint64_t>(int64_t{-1}));
  old_length_ = old_length;
  regions_ = 0;
}

bool Journal::SaveBytes(SlotFile& data, int64_t offset, int64_t n) {
  n = std::min(n, old_length_ - offset);
  while (n > 0) {
    int64_t piece = std::min(n, kMaxItem);
    uint8_t* dst = AddRegion(&rec_, offset, piece, static_cast<uint32_t>(piece), 1);
    ++regions_;
    if (!data.ReadBytes(offset, dst, static_cast<size_t>(piece))) return false;
    offset += piece;
    n -= piece;
  }
  return true;
}

bool Journal::SaveEntries(SlotFile& data, int64_t first, int64_t count) {
  const int32_t size = data.RecordSize();
  // Entries that lie past the old end are new; restoring the length drops them.
  while (count > 0 && EntryOffset(first + count, size) - size > old_length_) --count;
  if (count <= 0) return true;
  uint8_t* dst = AddRegion(&rec_, EntryOffset(first, size), SlotSize(size), kEntrySize,
                           static_cast<uint32_t>(count));
  ++regions_;
  for (int64_t i = 0; i < count; ++i, dst += kEntrySize) {
    if (!data.ReadBytes(EntryOffset(first + i, size), dst, kEntrySize)) return false;
  }
  return true;
}

void Journal::CommitMark(const Header& h, int64_t new_length) {
  rec_[kOffHasMark] = 1;
  EncodeHeader(h, rec_.data() + kOffMark);
  PutU64(rec_.data() + kOffNew, static_cast<uint64_t>(new_length));
}

bool Journal::Write() {
  PutU32(rec_.data() + kOffRegions, regions_);
  PutU64(rec_.data() + kOffTotal, rec_.size() + kSum);
  uint64_t sum = Checksum(rec_.data(), rec_.size());
  rec_.resize(rec_.size() + kSum);
  PutU64(rec_.data() + rec_.size() - kSum, sum);
  if (!file_->WriteAt(0, rec_.data(), rec_.size())) return false;
  pending_ = true;
  return true;
}

bool Journal::Void() {
  static const uint8_t zeros[8] = {};
  if (!file_->WriteAt(0, zeros, sizeof zeros)) return false;
  Complete();
  return true;
}

void Journal::Complete() {
  pending_ = false;
  // A large record (a long shift, a compaction) is not kept between calls.
  if (rec_.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(rec_);
}

bool Journal::Apply(const std::vector<uint8_t>& rec, SlotFile& data, bool* completed) {
  const uint8_t* p = rec.data();
  const int64_t old_length = static_cast<int64_t>(GetU64(p + kOffOld));
  const int64_t new_length = static_cast<int64_t>(GetU64(p + kOffNew));
  int64_t length = 0;
  if (!data.Length(&length)) return false;

  // The operation finished if the header it wrote last is in place; only a
  // cut it had still to make is left.
  *completed = false;
  if (p[kOffHasMark] == 1 && length >= kHeaderSize) {
    uint8_t now[kHeaderSize];
    if (!data.ReadBytes(0, now, sizeof now)) return false;
    if (std::memcmp(now, p + kOffMark, kHeaderSize) == 0) {
      *completed = true;
      return new_length < 0 || length == new_length || data.SetLength(new_length);
    }
  }

  // Otherwise every recorded byte and the old length go back.
  if (old_length < 0) return false;
  if (length != old_length && !data.SetLength(old_length)) return false;
  size_t at = kFixed;
  const size_t end = rec.size() - kSum;
  for (uint32_t r = GetU32(p + kOffRegions); r > 0; --r) {
    if (end - at < kRegionHead) return false;
    const int64_t offset = static_cast<int64_t>(GetU64(p + at));
    const int64_t stride = static_cast<int64_t>(GetU64(p + at + 8));
    const uint32_t item = GetU32(p + at + 16), count = GetU32(p + at + 20);
    at += kRegionHead;
    if (item == 0 || (end - at) / item < count) return false;
    for (uint32_t i = 0; i < count; ++i, at += item) {
      const int64_t where = offset + stride * i;
      if (offset < 0 || stride < 0 || where < 0 || where > old_length - item) return false;
      if (!data.WriteBytes(where, p + at, item)) return false;
    }
  }
  return true;
}

bool Journal::RollBack(SlotFile& data) {
  bool completed;
  stuck_ = !(Whole(rec_) && Apply(rec_, data, &completed) && Void());
  return !stuck_;
}

Journal::Recovery Journal::Recover(SlotFile& data) {
  int64_t length = 0;
  uint8_t head[16];
  // A journal that cannot be read may still hold a record: that is a failed
  // recovery, never "nothing to recover", or the open would go on without it.
  if (!file_->Length(&length)) return Recovery::kFailed;
  if (length < static_cast<int64_t>(kFixed + kSum)) return Recovery::kNone;
  if (!file_->ReadAt(0, head, sizeof head)) return Recovery::kFailed;
  if (std::memcmp(head, kMagic, 8) != 0) return Recovery::kNone;
  const uint64_t total = GetU64(head + 8);
  if (total < kFixed + kSum || total > static_cast<uint64_t>(length)) return Recovery::kNone;
  std::vector<uint8_t> rec(total);
  if (!file_->ReadAt(0, rec.data(), rec.size())) return Recovery::kFailed;
  if (!Whole(rec)) return Recovery::kNone;  // torn: the data file was not touched
  bool completed;
  if (!Apply(rec, data, &completed)) return Recovery::kFailed;
  if (!Void()) return Recovery::kFailed;
  return completed ? Recovery::kCompleted : Recovery::kRolledBack;
}

}  // namespace tolvex
