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

uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }

// Whether a body of `body` bytes is one the record's fixed part can hold
// (see ReadWhole): its regions each carry at least a byte, all of them
// inside the old length, which fits the data file.
bool CanHold(const uint8_t* fixed, uint64_t body, int64_t data_length) {
  const auto old_length = static_cast<int64_t>(GetU64(fixed + kOffOld));
  if (old_length < 0 || old_length > data_length) return false;
  const uint64_t regions = GetU32(fixed + kOffRegions);
  const auto bytes = static_cast<uint64_t>(old_length);
  return regions <= bytes && body >= regions * (kRegionHead + 1) &&
         body - regions * kRegionHead <= bytes;
}

// Whether the journal starts with a record of `magic` that fits the journal
// and could hold its body, but names an old length longer than the data
// file: the record of another state of the file, turned down unread.
bool NamesLongerFile(File& journal, const char magic[8], int64_t data_length) {
  uint8_t fixed[kFixed];
  int64_t jlength = 0;
  if (data_length == kUnbounded || !journal.Length(&jlength) ||
      jlength < static_cast<int64_t>(kFixed + kSum) || !journal.ReadAt(0, fixed, kFixed) ||
      std::memcmp(fixed, magic, 8) != 0) {
    return false;
  }
  const uint64_t total = GetU64(fixed + kOffTotal);
  return total >= kFixed + kSum && total <= static_cast<uint64_t>(jlength) &&
         CanHold(fixed, total - kFixed - kSum, kUnbounded) &&
         static_cast<int64_t>(GetU64(fixed + kOffOld)) > data_length;
}

}  // namespace

uint64_t RecordSum(const uint8_t* fixed, uint64_t body_hash, uint64_t chained) {
  Journal::Hasher h;
  h.Update(fixed, kFixed);
  const uint64_t sum = Mix(h.Final() ^ Mix(body_hash * 0x9E3779B97F4A7C15ull));
  return chained == 0 ? sum : Mix(sum ^ Mix(chained + 0x632BE59BD9B4E019ull));
}

Read ReadWhole(File& journal, uint8_t fixed[kFixed], int64_t* end, uint8_t* piece) {
  uint64_t sum = 0;
  return ReadRecordAt(journal, 0, kMagic, 0, fixed, end, &sum, piece);
}

Read ReadRecordAt(File& journal, int64_t base, const char magic[8], uint64_t chained,
                  uint8_t fixed[kFixed], int64_t* end, uint64_t* sum_out, uint8_t* piece,
                  int64_t data_length) {
  int64_t jlength = 0;
  if (!journal.Length(&jlength)) return Read::kFailed;
  if (base < 0 || jlength - base < static_cast<int64_t>(kFixed + kSum)) return Read::kNo;
  if (!journal.ReadAt(base, fixed, kFixed)) return Read::kFailed;
  if (std::memcmp(fixed, magic, 8) != 0) return Read::kNo;
  const uint64_t total = GetU64(fixed + kOffTotal);
  if (total < kFixed + kSum || total > static_cast<uint64_t>(jlength - base)) return Read::kNo;
  // Before a byte of the body is read: a claim of more than the record can
  // hold is turned down at the cost of the fixed part, however long the
  // journal (a sparse one included).
  if (!CanHold(fixed, total - kFixed - kSum, data_length)) return Read::kNo;
  *end = base + static_cast<int64_t>(total - kSum);
  std::unique_ptr<uint8_t[]> own;
  if (piece == nullptr) {
    own.reset(new (std::nothrow) uint8_t[kChunk]);
    if (own == nullptr) return Read::kFailed;
    piece = own.get();
  }
  Journal::Hasher body;
  for (int64_t at = base + static_cast<int64_t>(kFixed); at < *end;) {
    const auto k = static_cast<size_t>(std::min<int64_t>(*end - at, kChunk));
    if (!journal.ReadAt(at, piece, k)) return Read::kFailed;
    body.Update(piece, k);
    at += static_cast<int64_t>(k);
  }
  uint8_t sum[kSum];
  if (!journal.ReadAt(*end, sum, kSum)) return Read::kFailed;
  *sum_out = RecordSum(fixed, body.Final(), chained);
  return GetU64(sum) == *sum_out ? Read::kYes : Read::kNo;
}

Read ReadJournal(File& journal, Found* f, bool* claims_ok, uint8_t* piece, int64_t data_length) {
  *claims_ok = false;
  int64_t end = 0;
  uint64_t sum = 0;
  Read r = ReadRecordAt(journal, 0, kMagic, 0, f->first.data(), &end, &sum, piece, data_length);
  if (r == Read::kYes) {
    f->chain = false;
    f->only = {static_cast<int64_t>(kFixed), end, GetU32(f->first.data() + kOffRegions)};
    *claims_ok = DecodeClaims(f->first.data(), &f->c);
    return r;
  }
  if (r == Read::kFailed) return r;
  r = ReadRecordAt(journal, 0, kChainMagic, 0, f->first.data(), &end, &sum, piece, data_length);
  if (r == Read::kNo && (NamesLongerFile(journal, kMagic, data_length) ||
                         NamesLongerFile(journal, kChainMagic, data_length))) {
    return Read::kYes;  // claims_ok stays false
  }
  if (r != Read::kYes) return r;
  f->chain = true;
  f->last = f->first;
  f->only = {static_cast<int64_t>(kFixed), end, GetU32(f->first.data() + kOffRegions)};
  // The records that follow, as long as each is whole, chained to the one
  // before and tells of the same old state; none follows a commit mark.
  while (f->last[kOffHasMark] != 1) {
    std::array<uint8_t, kFixed> next{};
    const int64_t base = end + static_cast<int64_t>(kSum);
    int64_t next_end = 0;
    const Read n = ReadRecordAt(journal, base, kChainMagic, sum, next.data(), &next_end, &sum,
                                piece, data_length);
    if (n == Read::kFailed) return n;
    if (n == Read::kNo) break;
    if (std::memcmp(next.data() + kOffOld, f->first.data() + kOffOld, 8) != 0 ||
        std::memcmp(next.data() + kOffOldHeader, f->first.data() + kOffOldHeader, kHeaderSize) !=
            0) {
      return Read::kYes;  // claims_ok stays false: not a chain we wrote
    }
    f->last = next;
    f->more.push_back(
        {base + static_cast<int64_t>(kFixed), next_end, GetU32(next.data() + kOffRegions)});
    end = next_end;
  }
  // The claims: the old state of the first record, the mark and cut of the
  // last (a first record carries no mark, only its random number).
  std::array<uint8_t, kFixed> claims = f->first;
  claims[kOffHasMark] = f->last[kOffHasMark];
  std::memcpy(claims.data() + kOffCut, f->last.data() + kOffCut, 8);
  std::memcpy(claims.data() + kOffMark, f->last.data() + kOffMark, kHeaderSize);
  f->first = claims;
  *claims_ok = DecodeClaims(f->first.data(), &f->c, true);
  f->c.chain = true;
  return Read::kYes;
}

Fit PartsFit(File& journal, const Found& f) {
  for (size_t i = 0; i < f.parts(); ++i) {
    const Found::Part& p = f.part(i);
    Claims c = f.c;
    c.regions = p.regions;
    const Fit fit = RegionsFit(journal, c, p.end, p.begin);
    if (fit != Fit::kYes) return fit;
  }
  return Fit::kYes;
}

bool DecodeClaims(const uint8_t* fixed, Claims* c, bool chain) {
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
  // Both headers are ones a file can have, the old one for the old length.
  return HeaderFaults(old, c->old_length) == kHeaderFits && HeaderFaults(mark) == kHeaderFits &&
         mark.SizeReg == old.SizeReg &&
         (c->cut == -1 || (c->cut == FileLength(mark.NRegTotal, mark.SizeReg) &&
                           (chain || c->cut <= c->old_length)));
}

FileState StateOf(const Claims& c, const uint8_t now[kHeaderSize], int64_t length) {
  // The header written last (the operation completed), the header it
  // started from or a torn mix of the two with at least the old length (cut
  // short), or neither.
  if (c.has_mark && std::memcmp(now, c.mark_bytes, kHeaderSize) == 0) return FileState::kCommitted;
  bool started_here = length >= c.old_length;
  for (int i = 0; started_here && i < kHeaderSize; ++i) {
    // A transaction without a mark may have written any counts.
    const bool counts = i >= kOffNRegistros && i < kOffNRegTotal + 4;
    started_here =
        now[i] == c.old_bytes[i] || now[i] == c.mark_bytes[i] || (counts && c.chain && !c.has_mark);
  }
  return started_here ? FileState::kInterrupted : FileState::kOther;
}

Region DecodeRegion(const uint8_t head[kRegionHead]) {
  return {static_cast<int64_t>(GetU64(head)), static_cast<int64_t>(GetU64(head + 8)),
          GetU32(head + 16), GetU32(head + 20)};
}

Fit RegionsFit(File& journal, const Claims& c, int64_t end, int64_t begin) {
  int64_t at = begin;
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
        (g.count == 1 || g.stride >= g.item) && g.offset <= old_length - g.item &&
        (g.count == 1 || g.stride <= (old_length - g.item - g.offset) / (g.count - 1));
    if (!fits) return Fit::kNo;
    // The items over the header: each of their bytes there must be the old
    // header's own (items of a region do not overlap, so only the first few
    // can reach it).
    for (int64_t i = 0; i < g.count && g.offset + g.stride * i < kHeaderSize; ++i) {
      const int64_t start = g.offset + g.stride * i;
      const auto n = static_cast<size_t>(std::min<int64_t>(g.item, kHeaderSize - start));
      uint8_t saved[kHeaderSize];
      if (!journal.ReadAt(at + g.item * i, saved, n)) return Fit::kFailed;
      if (std::memcmp(saved, c.old_bytes + start, n) != 0) return Fit::kNo;
      if (g.count == 1) break;
    }
    at += g.item * g.count;
  }
  return at == end ? Fit::kYes : Fit::kNo;
}

}  // namespace tolvex::journal_record
