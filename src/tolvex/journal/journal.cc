// The journal's record: streamed out in pieces of at most kChunk bytes,
// streamed back in the same way at recovery and rollback, so neither ever
// holds more than a piece in memory, whatever the record's size.
#include "journal/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "format/format.h"
#include "journal/journal_record.h"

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

bool Journal::Open() {
  out_of_memory_ = false;
  if (foreign_ || state_ == State::kStuck || state_ == State::kSealed) return false;
  try {
    if (fixed_.size() != kFixed) fixed_.assign(kFixed, 0);
    if (chain_fixed_.size() != kFixed) chain_fixed_.assign(kFixed, 0);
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
  return file_->WriteAt(0, kZeros, sizeof kZeros);
}

// Open has sized fixed_ and the piece: nothing allocates here.
void Journal::StartRecord(int64_t base, const uint8_t* fixed) {
  std::copy(fixed, fixed + kFixed, fixed_.begin());
  base_ = base;
  used_ = 0;
  written_ = 0;
  hash_ = Hasher{};
  regions_ = 0;
  cut_length_ = -1;
  state_ = State::kBuilding;
}

bool Journal::Begin(const Header& old, int64_t old_length) {
  if (state_ == State::kChain || !Open()) return false;
  uint8_t fixed[kFixed] = {};
  std::memcpy(fixed, kMagic, 8);
  PutU64(fixed + kOffOld, static_cast<uint64_t>(old_length));
  EncodeHeader(old, fixed + kOffOldHeader);
  old_length_ = old_length;
  chain_ = false;
  shift_written_ = -1;
  StartRecord(0, fixed);
  return true;
}

bool Journal::BeginChain(const Header& old, int64_t old_length) {
  if (state_ == State::kChain || !Open()) return false;
  std::fill(chain_fixed_.begin(), chain_fixed_.end(), uint8_t{0});
  std::memcpy(chain_fixed_.data(), kChainMagic, 8);
  PutU64(chain_fixed_.data() + kOffOld, static_cast<uint64_t>(old_length));
  EncodeHeader(old, chain_fixed_.data() + kOffOldHeader);
  old_length_ = old_length;
  chain_ = true;
  chain_end_ = 0;
  chain_sum_ = 0;
  segments_.clear();
  state_ = State::kChain;
  return true;
}

bool Journal::BeginSegment() {
  if (state_ != State::kChain) return false;
  uint8_t fixed[kFixed];
  std::copy(chain_fixed_.begin(), chain_fixed_.end(), fixed);
  if (segments_.empty()) {
    // The first record's own number, so that no record of an earlier chain
    // can pass for its successor.
    static std::atomic<uint64_t> counter{0};
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t nonce = Mix(now ^ Mix(counter.fetch_add(1) + reinterpret_cast<uintptr_t>(this)));
    PutU64(fixed + kOffMark, nonce);
  }
  StartRecord(chain_end_, fixed);
  return true;
}

void Journal::DropSegment() {
  if (chain_ && state_ == State::kBuilding) state_ = State::kChain;
}

bool Journal::Flush() {
  if (used_ == 0) return true;
  if (!file_->WriteAt(base_ + static_cast<int64_t>(kFixed) + written_, buf_.get(), used_)) {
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

bool Journal::AddRegion(int64_t offset, int64_t stride, uint32_t item, uint32_t count, Write kind) {
  uint8_t head[kKindHead] = {};
  PutU64(head, static_cast<uint64_t>(offset));
  PutU64(head + 8, static_cast<uint64_t>(stride));
  PutU32(head + 16, item);
  PutU32(head + 20, count);
  PutU32(head + 24, static_cast<uint32_t>(kind));
  ++regions_;
  return Append(head, HeadSize(!chain_));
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

bool Journal::SaveEntries(SlotFile& data, int64_t first, int64_t count, const Writes& writes) {
  return SaveStrided(data, EntryOffset(first, data.RecordSize()), kEntrySize, count, writes);
}

bool Journal::SaveShift(SlotFile& data, int64_t first, int64_t last, int delta,
                        const uint8_t* edge) {
  const int32_t size = data.RecordSize();
  if (state_ != State::kBuilding || chain_ || last - first + 1 < kShiftedSamples ||
      EntryOffset(last, size) + kEntrySize > old_length_) {
    return false;
  }
  const Write kind = delta > 0 ? Write::kShiftedUp : Write::kShiftedDown;
  if (!AddRegion(EntryOffset(first, size), SlotSize(size), kEntrySize,
                 static_cast<uint32_t>(last - first + 1), kind)) {
    return false;
  }
  for (const int64_t k : {first, first + 1, last - 1, last}) {
    uint8_t* to = Room(kEntrySize);
    if (to == nullptr || !data.ReadBytes(EntryOffset(k, size), to, kEntrySize)) return false;
    hash_.Update(to, kEntrySize);
  }
  return Append(edge, kEntrySize);
}

bool Journal::SaveData(SlotFile& data, int64_t first, int64_t count, const Writes& writes) {
  const int32_t size = data.RecordSize();
  // A record too large for a piece goes region by region.
  if (static_cast<size_t>(size) > kChunk) {
    for (int64_t i = 0; i < count; ++i) {
      if (!SaveBytes(data, DataOffset(first + i, size), size)) return false;
    }
    return true;
  }
  return SaveStrided(data, DataOffset(first, size), static_cast<size_t>(size), count, writes);
}

bool Journal::SaveStrided(SlotFile& data, int64_t offset, size_t item, int64_t count,
                          const Writes& writes) {
  if (state_ != State::kBuilding) return false;
  const int64_t stride = SlotSize(data.RecordSize());
  // Items that lie past the old end are new; restoring the length drops them.
  // One that the old end cuts through is saved as far as it goes.
  while (count > 0 && offset + (count - 1) * stride + static_cast<int64_t>(item) > old_length_) {
    --count;
    const int64_t at = offset + count * stride;
    if (at < old_length_ && !SaveBytes(data, at, old_length_ - at)) return false;
  }
  if (count <= 0) return true;
  const Write kind = chain_ ? Write::kAny : writes.kind;
  if (!AddRegion(offset, stride, static_cast<uint32_t>(item), static_cast<uint32_t>(count), kind)) {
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
  // What the check of that kind of write needs, after the items.
  switch (kind) {
    case Write::kShiftUp:
    case Write::kShiftDown:
      return Append(writes.edge, item);
    case Write::kNew:
    case Write::kMoved: {
      const size_t per = kind == Write::kNew ? item : 4;
      const auto fill_batch = static_cast<int64_t>(kChunk / per);
      for (int64_t i = 0; i < count;) {
        const int64_t k = std::min(fill_batch, count - i);
        const auto bytes = static_cast<size_t>(k) * per;
        uint8_t* to = Room(bytes);
        if (to == nullptr || !writes.fill(i, k, to)) return false;
        hash_.Update(to, bytes);
        i += k;
      }
      return true;
    }
    case Write::kAny:
    case Write::kPermuted:
    case Write::kShiftedUp:
    case Write::kShiftedDown:
      break;
  }
  return true;
}

bool Journal::WriteSeal(uint64_t chained, bool sync, uint64_t* sum) {
  const auto total = static_cast<uint64_t>(kFixed) + static_cast<uint64_t>(written_) + kSum;
  PutU64(fixed_.data() + kOffTotal, total);
  PutU32(fixed_.data() + kOffRegions, regions_);
  *sum = RecordSum(fixed_.data(), hash_.Final(), chained);
  uint8_t bytes[kSum];
  PutU64(bytes, *sum);
  // The body and the checksum first, the fixed part (with the magic) last.
  return file_->WriteAt(base_ + static_cast<int64_t>(total - kSum), bytes, kSum) &&
         file_->WriteAt(base_, fixed_.data(), kFixed) && (!sync || file_->Sync());
}

bool Journal::Seal(const Header* mark, int64_t cut_length) {
  if (state_ != State::kBuilding || !Flush()) return false;
  if (chain_) {
    try {
      segments_.reserve(segments_.size() + 1);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return false;
    }
  }
  PutU64(fixed_.data() + kOffCut, static_cast<uint64_t>(cut_length));
  if (mark != nullptr) {
    fixed_[kOffHasMark] = 1;
    EncodeHeader(*mark, fixed_.data() + kOffMark);
  }
  const uint64_t chained = chain_ ? chain_sum_ : 0;
  uint64_t record_sum = 0;
  if (!WriteSeal(chained, durable_, &record_sum)) {
    if (chain_) state_ = State::kChain;  // the chain as it was: this record never counts
    return false;
  }
  cut_length_ = cut_length;
  if (chain_) {
    segments_.push_back({base_, chained});
    chain_sum_ = record_sum;
    chain_end_ = base_ + static_cast<int64_t>(kFixed) + written_ + static_cast<int64_t>(kSum);
    // Until the commit mark the chain stays open for the next record.
    state_ = mark != nullptr ? State::kSealed : State::kChain;
    return true;
  }
  state_ = State::kSealed;
  return true;
}

bool Journal::UndoSegment(SlotFile& data) {
  if (!chain_ || segments_.empty() || file_ == nullptr) return false;
  const auto [base, chained] = segments_.back();
  uint8_t fixed[kFixed];
  int64_t end = 0;
  uint64_t sum = 0;
  if (ReadRecordAt(*file_, base, kChainMagic, chained, fixed, &end, &sum) != Read::kYes) {
    return false;
  }
  Claims c;
  if (!DecodeClaims(fixed, &c, true)) return false;
  const int64_t begin = base + static_cast<int64_t>(kFixed);
  return RegionsFit(*file_, c, end, begin) == Fit::kYes &&
         ApplyRegions(data, begin, c.regions, c.kinds, c.old.NRegTotal);
}

bool Journal::Void() {
  state_ = State::kIdle;
  chain_ = false;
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
  // A chain with no record sealed yet has written nothing: the caller
  // makes the length.
  if (chain_ && segments_.empty() && state_ != State::kStuck) {
    Void();
    return true;
  }
  const std::vector<uint8_t>& fixed = chain_ ? chain_fixed_ : fixed_;
  const bool header_back =
      !durable_ || (fixed.size() == kFixed &&
                    data.WriteBytes(0, fixed.data() + kOffOldHeader, kHeaderSize) && data.Sync());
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
    case State::kChain:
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
  if (fixed_.size() != kFixed) fixed_.assign(kFixed, 0);
  shift_written_ = -1;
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

bool Journal::RecoverAsFarAsItGoes(SlotFile& data, std::vector<Region>* left) {
  left_ = left;
  const bool ok = Recover(data);
  left_ = nullptr;
  return ok;
}

void Journal::Close(bool keep) {
  if (file_ == nullptr) return;
  file_.reset();
  if (!keep && !needed() && folder_->Remove(name_) && durable_) folder_->Sync();
}

Journal::Applied Journal::Apply(SlotFile& data, bool in_flight) {
  Found found;
  bool claims_ok = false;
  Read read = Read::kFailed;
  // At open a record is bounded by the file it would apply to; a rollback in
  // flight reads its own record whatever happened to the file underneath.
  int64_t length = 0;
  if (!data.Length(&length)) return Applied::kFailed;
  try {
    read = ReadJournal(*file_, &found, &claims_ok, buf_.get(), in_flight ? kUnbounded : length);
  } catch (const std::bad_alloc&) {
    // At open the open reports it; a rollback in flight is owed.
    if (!in_flight) throw;
  }
  switch (read) {
    case Read::kFailed:
      return Applied::kFailed;
    case Read::kNo:
      return Applied::kNoRecord;
    case Read::kYes:
      break;
  }
  // What the record claims must describe a file; anything else is not ours
  // and never reaches the data file.
  if (!claims_ok) return in_flight ? Applied::kFailed : Applied::kDone;
  const Claims& c = found.c;
  const int64_t old_length = c.old_length;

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
  switch (PartsFit(*file_, found)) {
    case Fit::kFailed:
      return Applied::kFailed;
    case Fit::kNo:
      return in_flight ? Applied::kFailed : Applied::kDone;
    case Fit::kYes:
      break;
  }
  // A record found at open whose regions name their kinds of write is
  // applied only where every saved byte is still one that write can have
  // left: a file that shows anything else changed since (a backup copied
  // back over the name) and is left alone. A chain names none (see
  // journal_record.h).
  if (!in_flight && c.kinds) {
    const Fit fit = KindsFit(
        *file_, c, found.only.begin, found.only.end,
        [&data](int64_t offset, void* buf, size_t n) { return data.ReadBytes(offset, buf, n); },
        left_);
    if (fit == Fit::kFailed) return Applied::kFailed;
    if (fit == Fit::kNo) return Applied::kDone;
  }
  // A shift named, not saved, is saved in full before its undo begins.
  Found::Part successor;
  const bool single = !found.chain && !found.replaced && c.kinds;
  if (single && !SaveRunsInFull(data, found, &successor)) return Applied::kFailed;
  // A chain's records go back last first: each byte is saved once per
  // transaction, and where a record of a call that was undone saved a byte
  // again, the earliest value (the one at the start) is the one to keep.
  for (size_t i = found.parts(); i-- > 0;) {
    const Found::Part& part = single ? successor : found.part(i);
    if (!ApplyRegions(data, part.begin, part.regions, c.kinds, c.old.NRegTotal)) {
      return Applied::kFailed;
    }
  }
  if (length > old_length && !data.SetLength(old_length)) return Applied::kFailed;
  return Applied::kDone;
}

bool Journal::SaveRunsInFull(SlotFile& data, const Found& found, Found::Part* successor) {
  *successor = found.only;
  // Whether the record names a shift at all: most records save every byte.
  bool named = false;
  for (int64_t at = found.only.begin; at < found.only.end && !named;) {
    uint8_t head[kKindHead];
    if (!file_->ReadAt(at, head, sizeof head)) return false;
    const Region g = DecodeRegion(head, true);
    named = Shifted(g.kind);
    at += static_cast<int64_t>(kKindHead) + g.Saved() + g.Payload();
  }
  if (!named) return true;
  // After the record, whose bytes stay as they are until the end.
  const int64_t base = found.only.end + static_cast<int64_t>(kSum);
  uint8_t fixed[kFixed];
  std::copy(found.first.begin(), found.first.end(), fixed);
  std::memcpy(fixed, kSuccessorMagic, 8);
  StartRecord(base, fixed);
  for (int64_t at = found.only.begin; at < found.only.end;) {
    uint8_t head[kKindHead];
    if (!file_->ReadAt(at, head, sizeof head)) return false;
    const Region g = DecodeRegion(head, true);
    const int64_t items = at + static_cast<int64_t>(kKindHead);
    const int64_t next = items + g.Saved() + g.Payload();
    const bool saved = Shifted(g.kind) ? SaveRunInFull(data, g, items, found.c.old.NRegTotal)
                                       : CopyIntoRecord(at, next - at) && (++regions_, true);
    if (!saved) return false;
    at = next;
  }
  // Synced whatever the mode, and the journal's name with it (a process
  // in the default mode may have left it unsynced): the undo that follows
  // may be cut by a power cut.
  uint64_t sum = 0;
  if (!Flush() || !WriteSeal(found.sum, true, &sum) || !folder_->Sync()) return false;
  *successor = {base + static_cast<int64_t>(kFixed), base + static_cast<int64_t>(kFixed) + written_,
                regions_};
  return true;
}

bool Journal::CopyIntoRecord(int64_t from, int64_t n) {
  for (int64_t done = 0; done < n;) {
    const auto k = static_cast<size_t>(std::min<int64_t>(n - done, kChunk));
    uint8_t* to = Room(k);
    if (to == nullptr || !file_->ReadAt(from + done, to, k)) return false;
    hash_.Update(to, k);
    done += static_cast<int64_t>(k);
  }
  return true;
}

bool Journal::SaveRunInFull(SlotFile& data, const Region& g, int64_t items, int64_t slots) {
  const auto now = [&data](int64_t offset, void* buf, size_t n) {
    return data.ReadBytes(offset, buf, n);
  };
  const bool up = g.kind == Write::kShiftedUp;
  const int64_t last = g.count - 1;
  // Counted from the end the shift starts at, as in FindShiftStop.
  auto offset = [&g, up, last](int64_t p) { return g.offset + g.stride * (up ? last - p : p); };
  uint8_t first[kEntrySize], edge[kEntrySize], e[kEntrySize];
  if (!file_->ReadAt(items + (up ? 3 : 0) * kEntrySize, first, sizeof first) ||
      !file_->ReadAt(items + kShiftedSamples * kEntrySize, edge, sizeof edge)) {
    return false;
  }
  int64_t written = shift_written_;
  if (written >= 0) {
    // In flight the entry the shift was writing may hold anything: the
    // undo's first write puts it back, which leaves the file a shift cut
    // short that the record itself finds.
    shift_written_ = -1;
    const int64_t p = std::min(written, last);
    std::memcpy(e, first, sizeof e);
    if ((p > 0 && !data.ReadBytes(offset(p - 1), e, sizeof e)) ||
        !data.WriteEntryBytes(offset(p), e)) {
      return false;
    }
  } else if (FindShiftStop(*file_, g, items, now, slots, &written) != Fit::kYes) {
    // As far as it goes: the run is left as it is, and the successor
    // leaves it out.
    return left_ != nullptr;
  }
  const int64_t moved = std::min(written, last);
  if (!AddRegion(g.offset, g.stride, kEntrySize, static_cast<uint32_t>(g.count),
                 up ? Write::kShiftUp : Write::kShiftDown)) {
    return false;
  }
  // In the region's order; entry p was a[p]: the saved first entry, the
  // one below it where the shift had moved it (p <= moved), or itself.
  for (int64_t i = 0; i < g.count; ++i) {
    const int64_t p = up ? last - i : i;
    uint8_t* to = Room(kEntrySize);
    if (to == nullptr) return false;
    if (p == 0) {
      std::memcpy(to, first, kEntrySize);
    } else if (!data.ReadBytes(offset(p <= moved ? p - 1 : p), to, kEntrySize)) {
      return false;
    }
    hash_.Update(to, kEntrySize);
  }
  return Append(edge, kEntrySize);
}

bool Journal::UndoShift(SlotFile& data, const Region& g, int64_t items, int64_t slots) {
  // The operation in flight knows how far its shift got, and tells the
  // first rollback (a fault behind the view may have left anything in the
  // one entry it was copying); a rollback tried again, or a recovery, finds
  // it in the file (a rollback cut short leaves the state of a shift cut
  // short, with the entry of that fault already put back).
  int64_t written = shift_written_;
  shift_written_ = -1;
  const auto now = [&data](int64_t offset, void* buf, size_t n) {
    return data.ReadBytes(offset, buf, n);
  };
  if (written < 0 && FindShiftStop(*file_, g, items, now, slots, &written) != Fit::kYes) {
    return false;
  }
  // The entries it had moved go back one place, from the end it started
  // at, each read before it is overwritten, and that end gets its saved
  // entry back (see FindShiftStop). Counted from that end, entry p takes
  // entry p - 1's value, from p = moved down to 1.
  const bool up = g.kind == Write::kShiftedUp;
  const int64_t moved = std::min(written, g.count - 1);
  auto offset = [&g, up](int64_t p) { return g.offset + g.stride * (up ? g.count - 1 - p : p); };
  uint8_t e[kEntrySize];
  for (int64_t p = moved; p >= 1; --p) {
    if (!data.ReadBytes(offset(p - 1), e, sizeof e) || !data.WriteEntryBytes(offset(p), e)) {
      return false;
    }
  }
  return file_->ReadAt(items + (up ? 3 : 0) * kEntrySize, e, sizeof e) &&
         data.WriteEntryBytes(offset(0), e);
}

bool Journal::ApplyRegions(SlotFile& data, int64_t at, uint32_t regions, bool kinds,
                           int64_t slots) {
  uint8_t* const piece = buf_.get();  // held since Begin or Recover: nothing allocates here
  for (uint32_t r = 0; r < regions; ++r) {
    uint8_t head[kKindHead];
    if (!file_->ReadAt(at, head, HeadSize(kinds))) return false;
    const Region g = DecodeRegion(head, kinds);
    const auto [offset, stride, item, count, kind] = g;
    at += static_cast<int64_t>(HeadSize(kinds));
    // What follows the items is only for the check.
    const int64_t next = at + g.Saved() + g.Payload();
    if (Shifted(kind)) {
      if (!UndoShift(data, g, at, slots)) return false;
      at = next;
      continue;
    }
    if (item <= static_cast<int64_t>(kChunk)) {
      // Small items (entries) a batch at a time.
      const int64_t batch = static_cast<int64_t>(kChunk) / item;
      for (int64_t i = 0; i < count; i += batch) {
        const int64_t k = std::min(batch, count - i);
        if (!file_->ReadAt(at, piece, static_cast<size_t>(k * item))) return false;
        for (int64_t j = 0; j < k; ++j) {
          // Entries each in one store, as the engine writes them.
          const int64_t where = offset + stride * (i + j);
          const uint8_t* from = piece + j * item;
          if (!(item == kEntrySize ? data.WriteEntryBytes(where, from)
                                   : data.WriteBytes(where, from, static_cast<size_t>(item)))) {
            return false;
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
            return false;
          }
          done += static_cast<int64_t>(k);
          at += static_cast<int64_t>(k);
        }
      }
    }
    at = next;
  }
  return true;
}

}  // namespace tolvex
