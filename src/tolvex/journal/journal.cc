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
#include "journal/companion.h"
#include "journal/journal_reader.h"

namespace tolvex {
namespace {

using namespace journal_record;  // the record's layout and reading rules

constexpr uint8_t kZeros[8] = {};

}  // namespace

std::string JournalName(const std::string& data_name) { return data_name + "-journal"; }

bool Journal::Open() {
  out_of_memory_ = false;
  if (foreign_ || state_ == State::kStuck || state_ == State::kSealed) return false;
  try {
    if (chain_fixed_.size() != kFixed) chain_fixed_.assign(kFixed, 0);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  if (!writer_.Reserve()) {
    out_of_memory_ = true;
    return false;
  }
  if (file_ == nullptr) {
    if (!OpenCompanionFile(*folder_, name_, &file_, &foreign_, &out_of_memory_)) return false;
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

// Open has sized the writer: nothing allocates here.
void Journal::StartRecord(int64_t base, const uint8_t* fixed) {
  writer_.Start(file_.get(), base, fixed);
  cut_length_ = -1;
  state_ = State::kBuilding;
}

bool Journal::Begin(const Header& old, int64_t old_length) {
  if (state_ == State::kChain || !Open()) return false;
  uint8_t fixed[kFixed] = {};
  std::memcpy(fixed, kRecordMagic, 8);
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

bool Journal::AddRegion(int64_t offset, int64_t stride, uint32_t item, uint32_t count, Write kind) {
  return writer_.AddRegion({offset, stride, item, count, kind}, !chain_);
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
      uint8_t* to = writer_.Room(k);
      if (to == nullptr || !data.ReadBytes(offset, to, k)) return false;
      writer_.Took(to, k);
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
    uint8_t* to = writer_.Room(kEntrySize);
    if (to == nullptr || !data.ReadBytes(EntryOffset(k, size), to, kEntrySize)) return false;
    writer_.Took(to, kEntrySize);
  }
  return writer_.Append(edge, kEntrySize);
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
    uint8_t* to = writer_.Room(bytes);
    if (to == nullptr || !data.ReadStrided(offset + i * stride, item, k, to)) return false;
    writer_.Took(to, bytes);
    i += k;
  }
  // What the check of that kind of write needs, after the items.
  switch (kind) {
    case Write::kShiftUp:
    case Write::kShiftDown:
      return writer_.Append(writes.edge, item);
    case Write::kNew:
    case Write::kMoved: {
      const size_t per = kind == Write::kNew ? item : 4;
      const auto fill_batch = static_cast<int64_t>(kChunk / per);
      for (int64_t i = 0; i < count;) {
        const int64_t k = std::min(fill_batch, count - i);
        const auto bytes = static_cast<size_t>(k) * per;
        uint8_t* to = writer_.Room(bytes);
        if (to == nullptr || !writes.fill(i, k, to)) return false;
        writer_.Took(to, bytes);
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

bool Journal::Seal(const Header* mark, int64_t cut_length) {
  if (state_ != State::kBuilding || !writer_.Flush()) return false;
  if (chain_) {
    try {
      segments_.reserve(segments_.size() + 1);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return false;
    }
  }
  uint8_t* const fixed = writer_.fixed();
  PutU64(fixed + kOffCut, static_cast<uint64_t>(cut_length));
  if (mark != nullptr) {
    fixed[kOffHasMark] = 1;
    EncodeHeader(*mark, fixed + kOffMark);
  }
  const uint64_t chained = chain_ ? chain_sum_ : 0;
  uint64_t record_sum = 0;
  if (!writer_.Seal(chained, durable_, &record_sum)) {
    if (chain_) state_ = State::kChain;  // the chain as it was: this record never counts
    return false;
  }
  cut_length_ = cut_length;
  if (chain_) {
    segments_.push_back({writer_.base(), chained});
    chain_sum_ = record_sum;
    chain_end_ = writer_.base() + writer_.Total();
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
  std::vector<Placed> placed;
  if (RegionsFit(*file_, c, end, begin) != Fit::kYes ||
      !PlaceRegions(*file_, {begin, end, c.regions}, c.kinds, &placed)) {
    return false;
  }
  for (const Placed& p : placed) {
    if (!ApplyRegion(data, p)) return false;
  }
  return true;
}

bool Journal::VoidRecord() {
  state_ = State::kIdle;
  chain_ = false;
  // A record that could not be voided is still sound to find: it names a
  // file state that is either restored already or has moved on.
  return file_ == nullptr || file_->WriteAt(0, kZeros, sizeof kZeros);
}

bool Journal::CompleteAfterHeader(SlotFile& data) {
  if (cut_length_ >= 0 && (!data.SetLength(cut_length_) || (durable_ && !data.Sync()))) {
    state_ = State::kCutPending;
    return false;
  }
  VoidRecord();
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
    VoidRecord();
    return true;
  }
  const uint8_t* fixed = chain_ ? (chain_fixed_.size() == kFixed ? chain_fixed_.data() : nullptr)
                                : (writer_.piece() != nullptr ? writer_.fixed() : nullptr);
  const bool header_back =
      !durable_ ||
      (fixed != nullptr && data.WriteBytes(0, fixed + kOffOldHeader, kHeaderSize) && data.Sync());
  if (!header_back || Apply(data, true) != Applied::kDone || (durable_ && !data.Sync())) {
    state_ = State::kStuck;
    return false;
  }
  VoidRecord();
  return true;
}

bool Journal::Settle(SlotFile& data) {
  // An undo the log owes comes first; outside durable use the log is
  // emptied before anything is written without it.
  if (!redo_.Settle(data) || (!durable_ && !redo_.Checkpoint(data))) return false;
  switch (state_) {
    case State::kStuck:
    case State::kSealed:
      return RollBack(data);
    case State::kCutPending:
      // The file is sound without the cut, only longer; an operation may go
      // on when it still fails (its record then replaces this one).
      CompleteAfterHeader(data);
      return true;
    case State::kIdle:
    case State::kBuilding:
    case State::kChain:
      return true;
  }
  return true;
}

bool Journal::Recover(SlotFile& data) { return RecoverRecord(data) && redo_.Recover(data); }

bool Journal::RecoverRecord(SlotFile& data) {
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
  if (!writer_.Reserve()) throw std::bad_alloc();
  shift_written_ = -1;
  switch (Apply(data, false)) {
    case Applied::kFailed:
      return false;
    case Applied::kDone:
      // What was put back reaches the disk before the record gives way, or
      // a power cut could keep the voiding and lose the repair.
      if (!data.Sync()) return false;
      VoidRecord();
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
  redo_.Close(keep);
  if (file_ == nullptr) return;
  file_.reset();
  if (!keep && !RecordNeeded() && folder_->Remove(name_) && durable_) folder_->Sync();
}

Journal::Applied Journal::Apply(SlotFile& data, bool in_flight) {
  int64_t length = 0;
  uint8_t now[kHeaderSize];
  // A rollback in flight reads no more than its own record's bytes need.
  if (!data.Length(&length) ||
      (!in_flight && length >= kHeaderSize && !data.ReadBytes(0, now, sizeof now))) {
    return Applied::kFailed;
  }
  PlanInput in;
  in.length = length;
  in.now = now;
  in.read = [&data](int64_t offset, void* buf, size_t n) { return data.ReadBytes(offset, buf, n); };
  in.piece = writer_.piece();
  in.in_flight = in_flight;
  in.shift_written = shift_written_;
  in.unresolved = left_;
  shift_written_ = -1;
  Plan plan;
  try {
    plan = PlanRecovery(*file_, in);
  } catch (const std::bad_alloc&) {
    // At open the open reports it; a rollback in flight is owed.
    if (!in_flight) throw;
    return Applied::kFailed;
  }
  // A record that is not this file's, or not of this state, never reaches
  // the data file (a rollback in flight must apply its own record).
  switch (plan.verdict) {
    case Plan::Verdict::kNoRecord:
      return Applied::kNoRecord;
    case Plan::Verdict::kUnusable:
      return Applied::kFailed;
    case Plan::Verdict::kForeign:
    case Plan::Verdict::kChanged:
      return in_flight ? Applied::kFailed : Applied::kDone;
    case Plan::Verdict::kCompleted:
      return Applied::kDone;
    case Plan::Verdict::kCutOwed:
      return data.SetLength(plan.found.c.cut) ? Applied::kDone : Applied::kFailed;
    case Plan::Verdict::kRollBack:
      break;
  }
  // A shift named, not saved, is saved in full before its undo begins.
  if (!plan.found.chain && !plan.found.replaced && plan.found.c.kinds &&
      !SaveRunsInFull(data, &plan, in_flight)) {
    return Applied::kFailed;
  }
  for (const Placed& p : plan.regions) {
    if (!ApplyRegion(data, p)) return Applied::kFailed;
  }
  const int64_t old_length = plan.found.c.old_length;
  if (length > old_length && !data.SetLength(old_length)) return Applied::kFailed;
  return Applied::kDone;
}

bool Journal::SaveRunsInFull(SlotFile& data, Plan* plan, bool in_flight) {
  const bool named = std::any_of(plan->regions.begin(), plan->regions.end(),
                                 [](const Placed& p) { return Shifted(p.g.kind); });
  if (!named) return true;
  // After the record, whose bytes stay as they are until the end.
  const Found& found = plan->found;
  const int64_t base = found.only.end + static_cast<int64_t>(kSum);
  uint8_t fixed[kFixed];
  std::copy(found.first.begin(), found.first.end(), fixed);
  std::memcpy(fixed, kSuccessorMagic, 8);
  StartRecord(base, fixed);
  std::vector<Placed> saved;
  saved.reserve(plan->regions.size());
  for (const Placed& p : plan->regions) {
    const int64_t head = writer_.Next();
    Placed s{p.g, head + static_cast<int64_t>(kKindHead)};
    if (Shifted(p.g.kind)) {
      s.g.kind = p.g.kind == Write::kShiftedUp ? Write::kShiftUp : Write::kShiftDown;
      if (!SaveRunInFull(data, p, in_flight)) return false;
    } else {
      if (!writer_.CopyRegion(p.at - static_cast<int64_t>(kKindHead),
                              static_cast<int64_t>(kKindHead) + p.g.Saved() + p.g.Payload())) {
        return false;
      }
    }
    saved.push_back(s);
  }
  // Synced whatever the mode, and the journal's name with it (a process
  // in the default mode may have left it unsynced): the undo that follows
  // may be cut by a power cut.
  uint64_t sum = 0;
  if (!writer_.Seal(found.sum, true, &sum) || !folder_->Sync()) return false;
  plan->regions = std::move(saved);
  return true;
}

bool Journal::SaveRunInFull(SlotFile& data, const Placed& shift, bool in_flight) {
  const Region& g = shift.g;
  const bool up = g.kind == Write::kShiftedUp;
  const int64_t last = g.count - 1;
  // Counted from the end the shift starts at, as in FindShiftStop.
  auto offset = [&g, up, last](int64_t p) { return g.offset + g.stride * (up ? last - p : p); };
  uint8_t first[kEntrySize], edge[kEntrySize], e[kEntrySize];
  if (!file_->ReadAt(shift.at + (up ? 3 : 0) * kEntrySize, first, sizeof first) ||
      !file_->ReadAt(shift.at + kShiftedSamples * kEntrySize, edge, sizeof edge)) {
    return false;
  }
  const int64_t moved = std::min(shift.written, last);
  if (in_flight) {
    // In flight the entry the shift was writing may hold anything: the
    // undo's first write puts it back, which leaves the file a shift cut
    // short that the record itself finds.
    std::memcpy(e, first, sizeof e);
    if ((moved > 0 && !data.ReadBytes(offset(moved - 1), e, sizeof e)) ||
        !data.WriteEntryBytes(offset(moved), e)) {
      return false;
    }
  }
  if (!AddRegion(g.offset, g.stride, kEntrySize, static_cast<uint32_t>(g.count),
                 up ? Write::kShiftUp : Write::kShiftDown)) {
    return false;
  }
  // In the region's order; entry p was a[p]: the saved first entry, the
  // one below it where the shift had moved it (p <= moved), or itself.
  for (int64_t i = 0; i < g.count; ++i) {
    const int64_t p = up ? last - i : i;
    uint8_t* to = writer_.Room(kEntrySize);
    if (to == nullptr) return false;
    if (p == 0) {
      std::memcpy(to, first, kEntrySize);
    } else if (!data.ReadBytes(offset(p <= moved ? p - 1 : p), to, kEntrySize)) {
      return false;
    }
    writer_.Took(to, kEntrySize);
  }
  return writer_.Append(edge, kEntrySize);
}

bool Journal::ApplyRegion(SlotFile& data, const Placed& p) {
  uint8_t* const piece = writer_.piece();  // held since Begin or Recover: nothing allocates here
  const auto [offset, stride, item, count, kind] = p.g;
  int64_t at = p.at;
  if (item <= static_cast<int64_t>(kChunk)) {
    // Small items (entries) a batch at a time, entries each in one store.
    const int64_t batch = static_cast<int64_t>(kChunk) / item;
    for (int64_t i = 0; i < count; i += batch) {
      const int64_t k = std::min(batch, count - i);
      if (!file_->ReadAt(at, piece, static_cast<size_t>(k * item))) return false;
      for (int64_t j = 0; j < k; ++j) {
        const int64_t where = offset + stride * (i + j);
        const uint8_t* from = piece + j * item;
        if (!(item == kEntrySize ? data.WriteEntryBytes(where, from)
                                 : data.WriteBytes(where, from, static_cast<size_t>(item)))) {
          return false;
        }
      }
      at += k * item;
    }
    return true;
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t where = offset + stride * i;
    for (int64_t done = 0; done < item;) {
      const auto k = static_cast<size_t>(std::min<int64_t>(item - done, kChunk));
      if (!file_->ReadAt(at, piece, k) || !data.WriteBytes(where + done, piece, k)) return false;
      done += static_cast<int64_t>(k);
      at += static_cast<int64_t>(k);
    }
  }
  return true;
}

}  // namespace tolvex
