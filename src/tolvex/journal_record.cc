// The rules that read a journal record, in bounded memory: the body is
// hashed a piece at a time, and the region heads are read one by one.
#include "journal_record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "journal.h"

namespace tolvex::journal_record {
namespace {

// The header a record names is one a file can have: a record size in range
// and counts that agree.
bool Plausible(const Header& h) {
  return h.SizeReg >= 1 && h.SizeReg <= kMaxRecordSize && h.NRegistros >= 0 &&
         h.NRegTotal >= h.NRegistros;
}

uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }

}  // namespace

uint64_t RecordSum(const uint8_t* fixed, uint64_t body_hash) {
  Journal::Hasher h;
  h.Update(fixed, kFixed);
  return Mix(h.Final() ^ Mix(body_hash * 0x9E3779B97F4A7C15ull));
}

Read ReadWhole(File& journal, uint8_t fixed[kFixed], int64_t* end, uint8_t* piece) {
  int64_t jlength = 0;
  if (!journal.Length(&jlength)) return Read::kFailed;
  if (jlength < static_cast<int64_t>(kFixed + kSum)) return Read::kNo;
  if (!journal.ReadAt(0, fixed, kFixed)) return Read::kFailed;
  if (std::memcmp(fixed, kMagic, 8) != 0) return Read::kNo;
  const uint64_t total = GetU64(fixed + kOffTotal);
  if (total < kFixed + kSum || total > static_cast<uint64_t>(jlength)) return Read::kNo;
  *end = static_cast<int64_t>(total - kSum);
  std::unique_ptr<uint8_t[]> own;
  if (piece == nullptr) {
    own.reset(new (std::nothrow) uint8_t[kChunk]);
    if (own == nullptr) return Read::kFailed;
    piece = own.get();
  }
  Journal::Hasher body;
  for (int64_t at = kFixed; at < *end;) {
    const auto k = static_cast<size_t>(std::min<int64_t>(*end - at, kChunk));
    if (!journal.ReadAt(at, piece, k)) return Read::kFailed;
    body.Update(piece, k);
    at += static_cast<int64_t>(k);
  }
  uint8_t sum[kSum];
  if (!journal.ReadAt(*end, sum, kSum)) return Read::kFailed;
  return GetU64(sum) == RecordSum(fixed, body.Final()) ? Read::kYes : Read::kNo;
}

bool DecodeClaims(const uint8_t* fixed, Claims* c) {
  DecodeHeader(fixed + kOffOldHeader, &c->old);
  c->has_mark = fixed[kOffHasMark] == 1;
  c->old_bytes = fixed + kOffOldHeader;
  c->mark_bytes = c->has_mark ? fixed + kOffMark : fixed + kOffOldHeader;
  DecodeHeader(c->mark_bytes, &c->mark);
  c->old_length = static_cast<int64_t>(GetU64(fixed + kOffOld));
  c->cut = static_cast<int64_t>(GetU64(fixed + kOffCut));
  c->regions = GetU32(fixed + kOffRegions);
  const Header& old = c->old;
  const Header& mark = c->mark;
  return Plausible(old) && Plausible(mark) && mark.SizeReg == old.SizeReg &&
         c->old_length >= FileLength(old.NRegTotal, old.SizeReg) &&
         (c->cut == -1 ||
          (c->cut == FileLength(mark.NRegTotal, mark.SizeReg) && c->cut <= c->old_length));
}

FileState StateOf(const Claims& c, const uint8_t now[kHeaderSize], int64_t length) {
  // The header written last (the operation completed), the header it
  // started from or a torn mix of the two with at least the old length (cut
  // short), or neither.
  if (c.has_mark && std::memcmp(now, c.mark_bytes, kHeaderSize) == 0) return FileState::kCommitted;
  bool started_here = length >= c.old_length;
  for (int i = 0; started_here && i < kHeaderSize; ++i) {
    started_here = now[i] == c.old_bytes[i] || now[i] == c.mark_bytes[i];
  }
  return started_here ? FileState::kInterrupted : FileState::kOther;
}

Region DecodeRegion(const uint8_t head[kRegionHead]) {
  return {static_cast<int64_t>(GetU64(head)), static_cast<int64_t>(GetU64(head + 8)),
          GetU32(head + 16), GetU32(head + 20)};
}

Fit RegionsFit(File& journal, const Claims& c, int64_t end) {
  int64_t at = kFixed;
  const int64_t old_length = c.old_length;
  for (uint32_t r = 0; r < c.regions; ++r) {
    uint8_t head[kRegionHead];
    // More regions claimed than the record holds: not a record we wrote.
    if (end - at < static_cast<int64_t>(kRegionHead)) return Fit::kNo;
    if (!journal.ReadAt(at, head, sizeof head)) return Fit::kFailed;
    const Region g = DecodeRegion(head);
    at += static_cast<int64_t>(kRegionHead);
    const bool fits =
        g.item >= 1 && g.count >= 1 && (end - at) / g.item >= g.count && g.offset >= 0 &&
        g.stride >= 0 && g.offset <= old_length - g.item &&
        (g.count == 1 || g.stride <= (old_length - g.item - g.offset) / (g.count - 1));
    if (!fits) return Fit::kNo;
    at += g.item * g.count;
  }
  return at == end ? Fit::kYes : Fit::kNo;
}

}  // namespace tolvex::journal_record
