// The rules that read a journal record, in bounded memory: the body is
// hashed a piece at a time, and the region heads are read one by one.
#include "journal/journal_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "journal/journal.h"

namespace tolvex::journal_record {
namespace {

uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }

bool Kinds(const char magic[8]) {
  return std::memcmp(magic, kRecordMagic, 8) == 0 || std::memcmp(magic, kSuccessorMagic, 8) == 0;
}

// Whether a body of `body` bytes is one the record's fixed part can hold
// (see ReadWhole): its regions each carry at least a byte, all of them
// inside the old length, which fits the data file; where the regions name
// their kinds, what follows the items is at most four bytes an item byte.
bool CanHold(const uint8_t* fixed, uint64_t body, int64_t data_length) {
  const auto old_length = static_cast<int64_t>(GetU64(fixed + kOffOld));
  if (old_length < 0 || old_length > data_length) return false;
  const uint64_t regions = GetU32(fixed + kOffRegions);
  const auto bytes = static_cast<uint64_t>(old_length);
  const bool kinds = Kinds(reinterpret_cast<const char*>(fixed));
  const uint64_t head = HeadSize(kinds);
  return regions <= bytes && body >= regions * (head + 1) &&
         body - regions * head <= bytes * (kinds ? 5 : 1);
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

Read ReadWhole(File& journal, uint8_t fixed[kFixed], int64_t* end, uint8_t* piece) {
  uint64_t sum = 0;
  return ReadRecordAt(journal, 0, kRecordMagic, 0, fixed, end, &sum, piece);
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
  Hasher body;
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

namespace {

// Where a single record of `sum` ends at `end`: a whole successor right
// after it, chained to it, takes its place, claiming what it claims. kYes
// with *claims_ok false for a successor that claims anything else.
Read ReadSuccessor(File& journal, Found* f, int64_t end, uint64_t sum, uint8_t* piece,
                   int64_t data_length, bool* claims_ok) {
  std::array<uint8_t, kFixed> next{};
  const int64_t base = end + static_cast<int64_t>(kSum);
  int64_t next_end = 0;
  uint64_t next_sum = 0;
  const Read n = ReadRecordAt(journal, base, kSuccessorMagic, sum, next.data(), &next_end,
                              &next_sum, piece, data_length);
  if (n != Read::kYes) return n;
  if (std::memcmp(next.data() + kOffOld, f->first.data() + kOffOld, kOffRegions - kOffOld) != 0) {
    *claims_ok = false;  // not a successor we wrote
    return Read::kYes;
  }
  f->first = next;
  f->only = {base + static_cast<int64_t>(kFixed), next_end, GetU32(next.data() + kOffRegions)};
  f->replaced = true;
  return Read::kYes;
}

// The records that follow a chain's first one, as long as each is whole,
// chained to the one before and tells of the same old state (none follows a
// commit mark); then the claims: the old state of the first record, the
// mark and cut of the last (a first record carries no mark, only its random
// number).
Read ReadChainOn(File& journal, Found* f, int64_t end, uint64_t sum, uint8_t* piece,
                 int64_t data_length, bool* claims_ok) {
  f->chain = true;
  f->last = f->first;
  f->only = {static_cast<int64_t>(kFixed), end, GetU32(f->first.data() + kOffRegions)};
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
  std::array<uint8_t, kFixed> claims = f->first;
  claims[kOffHasMark] = f->last[kOffHasMark];
  std::memcpy(claims.data() + kOffCut, f->last.data() + kOffCut, 8);
  std::memcpy(claims.data() + kOffMark, f->last.data() + kOffMark, kHeaderSize);
  f->first = claims;
  *claims_ok = DecodeClaims(f->first.data(), &f->c, true);
  f->c.chain = true;
  return Read::kYes;
}

}  // namespace

Read ReadJournal(File& journal, Found* f, bool* claims_ok, uint8_t* piece, int64_t data_length) {
  *claims_ok = false;
  int64_t end = 0;
  uint64_t sum = 0;
  for (const char* magic : {kRecordMagic, kPlainRecordMagic}) {
    const Read r =
        ReadRecordAt(journal, 0, magic, 0, f->first.data(), &end, &sum, piece, data_length);
    if (r == Read::kFailed) return r;
    if (r == Read::kNo) continue;
    f->chain = false;
    f->sum = sum;
    f->only = {static_cast<int64_t>(kFixed), end, GetU32(f->first.data() + kOffRegions)};
    bool successor_ok = true;
    if (magic == kRecordMagic) {
      const Read n = ReadSuccessor(journal, f, end, sum, piece, data_length, &successor_ok);
      if (n == Read::kFailed) return n;
    }
    *claims_ok = successor_ok && DecodeClaims(f->first.data(), &f->c);
    return Read::kYes;
  }
  const Read r =
      ReadRecordAt(journal, 0, kChainMagic, 0, f->first.data(), &end, &sum, piece, data_length);
  if (r == Read::kNo && (NamesLongerFile(journal, kRecordMagic, data_length) ||
                         NamesLongerFile(journal, kPlainRecordMagic, data_length) ||
                         NamesLongerFile(journal, kChainMagic, data_length))) {
    return Read::kYes;  // claims_ok stays false
  }
  if (r != Read::kYes) return r;
  return ReadChainOn(journal, f, end, sum, piece, data_length, claims_ok);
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
  c->kinds = Kinds(reinterpret_cast<const char*>(fixed));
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

Fit RegionsFit(File& journal, const Claims& c, int64_t end, int64_t begin) {
  int64_t at = begin;
  const int64_t old_length = c.old_length;
  const auto head_size = static_cast<int64_t>(HeadSize(c.kinds));
  for (uint32_t r = 0; r < c.regions; ++r) {
    uint8_t head[kKindHead];
    // More regions claimed than the record holds: not a record we wrote.
    if (end - at < head_size) return Fit::kNo;
    if (!journal.ReadAt(at, head, static_cast<size_t>(head_size))) return Fit::kFailed;
    const Region g = DecodeRegion(head, c.kinds);
    at += head_size;
    // A kind the engine never wrote, or one that does not fit its items.
    if (c.kinds && (static_cast<uint32_t>(g.kind) > kLastWrite || GetU32(head + kHeadZeros) != 0 ||
                    ((g.kind == Write::kPermuted || Shifted(g.kind)) && g.item != kEntrySize) ||
                    (Shifted(g.kind) && g.count < kShiftedSamples) ||
                    (g.kind == Write::kMoved && g.item != c.old.SizeReg))) {
      return Fit::kNo;
    }
    const bool fits =
        g.item >= 1 && g.count >= 1 &&
        (Shifted(g.kind) ? end - at >= g.Saved() : (end - at) / g.item >= g.count) &&
        g.offset >= 0 && (g.count == 1 || g.stride >= g.item) && g.offset <= old_length - g.item &&
        (g.count == 1 || g.stride <= (old_length - g.item - g.offset) / (g.count - 1));
    if (!fits) return Fit::kNo;
    // The items over the header: each of their bytes there must be the old
    // header's own (items of a region do not overlap, so only the first few
    // can reach it).
    for (int64_t i = 0; i < g.count && g.offset + g.stride * i < kHeaderSize; ++i) {
      if (Shifted(g.kind)) return Fit::kNo;  // entries, never over the header
      const int64_t start = g.offset + g.stride * i;
      const auto n = static_cast<size_t>(std::min<int64_t>(g.item, kHeaderSize - start));
      uint8_t saved[kHeaderSize];
      if (!journal.ReadAt(at + g.item * i, saved, n)) return Fit::kFailed;
      if (std::memcmp(saved, c.old_bytes + start, n) != 0) return Fit::kNo;
      if (g.count == 1) break;
    }
    at += g.Saved();
    if (end - at < g.Payload()) return Fit::kNo;
    at += g.Payload();
  }
  return at == end ? Fit::kYes : Fit::kNo;
}

namespace {

// Whether each byte of `now` is the byte of `saved` or of `written` there.
bool SavedOrWritten(const uint8_t* now, const uint8_t* saved, const uint8_t* written, int64_t n) {
  for (int64_t b = 0; b < n; ++b) {
    if (now[b] != saved[b] && now[b] != written[b]) return false;
  }
  return true;
}

// The check of a region whose every item has one value written over it
// (see Write): `items` is where its saved items lie in the journal, `after`
// what follows them. A batch of items at a time, with the saved neighbours
// a shift takes its values from.
Fit ItemsFit(File& journal, const Claims& c, const Region& g, int64_t items, int64_t after,
             const ReadNow& now) {
  const int64_t item = g.item;
  const int64_t batch = std::max<int64_t>(1, static_cast<int64_t>(kChunk) / item);
  std::vector<uint8_t> saved(static_cast<size_t>((batch + 2) * item));
  std::vector<uint8_t> written(static_cast<size_t>(batch * item));
  std::vector<uint8_t> current(static_cast<size_t>(batch * item));
  std::vector<uint8_t> edge;
  if (g.kind == Write::kShiftUp || g.kind == Write::kShiftDown) {
    edge.resize(static_cast<size_t>(item));
    if (!journal.ReadAt(after, edge.data(), edge.size())) return Fit::kFailed;
  }
  for (int64_t i = 0; i < g.count; i += batch) {
    const int64_t k = std::min(batch, g.count - i);
    // Saved items lo .. hi - 1: the batch and one neighbour on either side.
    const int64_t lo = std::max<int64_t>(0, i - 1), hi = std::min(g.count, i + k + 1);
    if (!journal.ReadAt(items + lo * item, saved.data(), static_cast<size_t>((hi - lo) * item))) {
      return Fit::kFailed;
    }
    if (g.kind == Write::kNew &&
        !journal.ReadAt(after + i * item, written.data(), static_cast<size_t>(k * item))) {
      return Fit::kFailed;
    }
    uint8_t sources[4 * 1024];
    for (int64_t j = 0; j < k; ++j) {
      const int64_t n = i + j;
      uint8_t* const cur = current.data() + j * item;
      if (!now(g.offset + g.stride * n, cur, static_cast<size_t>(item))) return Fit::kFailed;
      const uint8_t* w = written.data() + j * item;
      switch (g.kind) {
        case Write::kShiftUp:
          w = n == 0 ? edge.data() : saved.data() + (n - 1 - lo) * item;
          break;
        case Write::kShiftDown:
          w = n == g.count - 1 ? edge.data() : saved.data() + (n + 1 - lo) * item;
          break;
        case Write::kMoved: {
          // The sources, a thousand at a time; each must lie inside the old
          // length, where a compaction cut short still has it.
          const int64_t in = j % 1024;
          if (in == 0 && !journal.ReadAt(after + 4 * n, sources,
                                         static_cast<size_t>(4 * std::min<int64_t>(1024, k - j)))) {
            return Fit::kFailed;
          }
          const int32_t slot = GetInt32(sources + 4 * in);
          const int64_t at = DataOffset(slot, c.old.SizeReg);
          if (slot < 0 || at + item > c.old_length) return Fit::kNo;
          if (!now(at, written.data() + j * item, static_cast<size_t>(item))) return Fit::kFailed;
          break;
        }
        case Write::kNew:
        case Write::kAny:
        case Write::kPermuted:
        case Write::kShiftedUp:
        case Write::kShiftedDown:
          break;
      }
      if (!SavedOrWritten(cur, saved.data() + (n - lo) * item, w, item)) return Fit::kNo;
    }
  }
  return Fit::kYes;
}

// A sort's entries (see KindsFit): first what the saved ones hold, as a bit
// per slot of the old header (a slot number outside it kept aside), the
// codes and, for torn entries, every byte seen at each place; then each
// entry of the file now.
Fit PermutedFit(File& journal, const Claims& c, const Region& g, int64_t items,
                const ReadNow& now) {
  constexpr int64_t kBatch = static_cast<int64_t>(kChunk) / kEntrySize;
  const int64_t slots = c.old.NRegTotal;
  std::vector<uint64_t> named(static_cast<size_t>(slots / 64 + 1));
  std::vector<int32_t> outside;
  std::vector<bool> seen(kEntrySize * 256);
  std::vector<uint8_t> piece(static_cast<size_t>(kBatch * kEntrySize));
  auto is_named = [&](int32_t slot) {
    if (slot >= 0 && slot < slots) return (named[slot >> 6] >> (slot & 63) & 1) != 0;
    return std::binary_search(outside.begin(), outside.end(), slot);
  };
  for (int64_t i = 0; i < g.count; i += kBatch) {
    const int64_t k = std::min(kBatch, g.count - i);
    if (!journal.ReadAt(items + i * kEntrySize, piece.data(),
                        static_cast<size_t>(k * kEntrySize))) {
      return Fit::kFailed;
    }
    for (int64_t j = 0; j < k; ++j) {
      const uint8_t* e = piece.data() + j * kEntrySize;
      for (int b = 0; b < kEntrySize; ++b) seen[static_cast<size_t>(b * 256 + e[b])] = true;
      const int32_t slot = GetInt32(e + 1);
      if (slot >= 0 && slot < slots) {
        named[slot >> 6] |= uint64_t{1} << (slot & 63);
      } else {
        outside.push_back(slot);
      }
    }
  }
  std::sort(outside.begin(), outside.end());
  bool in_flight_seen = false;
  for (int64_t n = 0; n < g.count; ++n) {
    uint8_t e[kEntrySize];
    const int64_t at = g.offset + g.stride * n;
    if (!now(at, e, sizeof e)) return Fit::kFailed;
    // The code must be one a saved entry had, and the slot one a saved
    // entry named.
    if (seen[e[0]] && is_named(GetInt32(e + 1))) continue;
    for (int b = 0; b < kEntrySize; ++b) {
      if (!seen[static_cast<size_t>(b * 256 + e[b])]) return Fit::kNo;
    }
    const bool across = at / 512 != (at + kEntrySize - 1) / 512;
    if (!across) {
      if (in_flight_seen) return Fit::kNo;
      in_flight_seen = true;
    }
  }
  return Fit::kYes;
}

}  // namespace

Fit KindsFit(File& journal, const Claims& c, int64_t begin, int64_t end, const ReadNow& now,
             std::vector<Region>* unresolved) {
  int64_t at = begin;
  for (uint32_t r = 0; r < c.regions && at < end; ++r) {
    uint8_t head[kKindHead];
    if (!journal.ReadAt(at, head, sizeof head)) return Fit::kFailed;
    const Region g = DecodeRegion(head, true);
    const int64_t items = at + static_cast<int64_t>(kKindHead);
    const int64_t after = items + g.Saved();
    at = after + g.Payload();
    Fit fit = Fit::kYes;
    int64_t written = 0;
    switch (g.kind) {
      case Write::kAny:
        break;
      case Write::kShiftedUp:
      case Write::kShiftedDown:
        fit = FindShiftStop(journal, g, items, now, c.old.NRegTotal, &written);
        if (fit == Fit::kFailed && unresolved != nullptr) {
          unresolved->push_back(g);
          fit = Fit::kYes;
        }
        break;
      case Write::kPermuted:
        fit = PermutedFit(journal, c, g, items, now);
        break;
      case Write::kNew:
      case Write::kShiftUp:
      case Write::kShiftDown:
      case Write::kMoved:
        fit = ItemsFit(journal, c, g, items, after, now);
        break;
    }
    if (fit != Fit::kYes) return fit;
  }
  return Fit::kYes;
}

namespace {

using Entry = std::array<uint8_t, kEntrySize>;

// A shift named in a record, counted from the end it starts at: a[p] is the
// entry at place p before the shift, e(p) the one there now.
struct NamedShift {
  const Region& g;
  const ReadNow& now;
  bool up = false;
  int64_t last = 0;
  Entry a0{}, a1{}, a_before_last{}, a_last{}, edge{};
  int64_t At(int64_t p) const { return g.offset + g.stride * (up ? last - p : p); }
  bool Read(int64_t p, Entry* e) const { return now(At(p), e->data(), kEntrySize); }
};

// The saved ends, in the region's order, and the edge after them.
bool ReadEnds(File& journal, int64_t items, NamedShift* s) {
  Entry saved[kShiftedSamples + 1];
  for (int64_t i = 0; i <= kShiftedSamples; ++i) {
    if (!journal.ReadAt(items + i * kEntrySize, saved[i].data(), kEntrySize)) return false;
  }
  s->up = s->g.kind == Write::kShiftedUp;
  s->last = s->g.count - 1;
  s->edge = saved[kShiftedSamples];
  s->a0 = s->up ? saved[3] : saved[0];
  s->a1 = s->up ? saved[2] : saved[1];
  s->a_before_last = s->up ? saved[1] : saved[2];
  s->a_last = s->up ? saved[0] : saved[3];
  return true;
}

// Whether e(p) can be an entry a death tore between its neighbours l and r.
// A store through the view leaves an entry whole; a write through a system
// call can be split by a death only where a page boundary lies inside it,
// into any mix of its neighbours. Builds that copied an entry in two stores
// (four bytes, then one) can have left one torn there, in either direction.
bool TornBetween(const NamedShift& s, int64_t p, const Entry& e, const Entry& l, const Entry& r) {
  if (s.At(p) / 4096 != (s.At(p) + kEntrySize - 1) / 4096) {
    return SavedOrWritten(e.data(), l.data(), r.data(), kEntrySize);
  }
  constexpr size_t kLow = kEntrySize - 1;
  for (const auto& [x, y] : {std::pair{&l, &r}, std::pair{&r, &l}}) {
    if (std::memcmp(e.data(), x->data(), kLow) == 0 && e[kLow] == (*y)[kLow]) return true;
  }
  return false;
}

// What one pass over the run finds: the entries named twice side by side,
// those torn between their neighbours, and the ends kept for the checks.
struct ShiftScan {
  Entry e0{}, e1{}, e_last2{}, e_last1{}, e_last{};
  int64_t twice = 0, twice_at = -1;
  std::vector<std::pair<int64_t, Entry>> torn;
  bool too_many = false;
  const Entry& Near(const NamedShift& s, int64_t q) const {
    if (q == 0) return e0;
    if (q == 1) return e1;
    if (q == s.last - 2) return e_last2;
    if (q == s.last - 1) return e_last1;
    return e_last;
  }
  // Whether the undo of a shift that had written m entries gives back the
  // saved ends.
  bool UndoFits(const NamedShift& s, int64_t m) const {
    auto undone = [&](int64_t p) -> const Entry& {
      return p <= std::min(m, s.last) ? Near(s, p - 1) : Near(s, p);
    };
    return undone(1) == s.a1 && undone(s.last - 1) == s.a_before_last && undone(s.last) == s.a_last;
  }
};

bool Scan(const NamedShift& s, ShiftScan* out) {
  Entry left = s.a0, cur{}, next{};
  if (!s.Read(0, &cur)) return false;
  for (int64_t p = 0; p <= s.last; ++p) {
    if (p < s.last && !s.Read(p + 1, &next)) return false;
    const Entry& right = p < s.last ? next : s.edge;
    if (p == 0) out->e0 = cur;
    if (p == 1) out->e1 = cur;
    if (p == s.last - 2) out->e_last2 = cur;
    if (p == s.last - 1) out->e_last1 = cur;
    if (p == s.last) out->e_last = cur;
    if (p < s.last && cur == next) {
      ++out->twice;
      out->twice_at = p;
    } else if (cur != left && cur != right && TornBetween(s, p, cur, left, right)) {
      // Only a few are kept: more than one that passes the checks is too many.
      if (out->torn.size() < 64) {
        out->torn.emplace_back(p, cur);
      } else {
        out->too_many = true;
      }
    }
    left = cur;
    cur = next;
  }
  return true;
}

// An entry of the file can be a byte-wise mix of its neighbours by chance;
// a torn one, dropped by the undo, names a slot the rest of the index names
// too (or none there is), since the index named every slot once before the
// shift. Keeps of `mixes` those; one count per slot of the old header, over
// the whole index read a piece at a time.
bool KeepNamedTwice(const NamedShift& s, int64_t slots,
                    std::vector<std::pair<int64_t, Entry>>* mixes) {
  std::vector<uint8_t> named(static_cast<size_t>(slots));
  const int64_t stride = s.g.stride;
  const int64_t per = std::max<int64_t>(1, static_cast<int64_t>(kChunk) / stride);
  std::vector<uint8_t> piece(static_cast<size_t>((per - 1) * stride + kEntrySize));
  for (int64_t k = 0; k < slots; k += per) {
    const int64_t n = std::min(per, slots - k);
    if (!s.now(kHeaderSize + stride * k, piece.data(),
               static_cast<size_t>((n - 1) * stride + kEntrySize))) {
      return false;
    }
    for (int64_t i = 0; i < n; ++i) {
      const int32_t slot = GetInt32(piece.data() + i * stride + 1);
      if (slot >= 0 && slot < slots && named[static_cast<size_t>(slot)] < 2) {
        ++named[static_cast<size_t>(slot)];
      }
    }
  }
  auto named_once = [&](const auto& t) {
    const int32_t slot = GetInt32(t.second.data() + 1);
    return slot >= 0 && slot < slots && named[static_cast<size_t>(slot)] == 1;
  };
  mixes->erase(std::remove_if(mixes->begin(), mixes->end(), named_once), mixes->end());
  return true;
}

}  // namespace

Fit FindShiftStop(File& journal, const Region& g, int64_t items, const ReadNow& now, int64_t slots,
                  int64_t* written) {
  NamedShift s{g, now};
  ShiftScan scan;
  if (!ReadEnds(journal, items, &s) || !Scan(s, &scan)) return Fit::kFailed;
  if (scan.twice > 1 || (scan.twice == 0 && scan.too_many)) return Fit::kFailed;
  std::vector<int64_t> candidates;
  if (scan.twice == 1) {
    candidates.push_back(scan.twice_at + 1);
  } else {
    if (scan.e0 == s.a0) candidates.push_back(0);
    if (scan.e_last == s.edge) candidates.push_back(s.last + 1);
    std::vector<std::pair<int64_t, Entry>> mixes;
    for (const auto& t : scan.torn) {
      if (scan.UndoFits(s, t.first)) mixes.push_back(t);
    }
    // Told apart only when needed.
    if (mixes.size() > 1 && slots > 0 && !KeepNamedTwice(s, slots, &mixes)) return Fit::kFailed;
    for (const auto& t : mixes) candidates.push_back(t.first);
  }
  int64_t found = -1;
  for (int64_t m : candidates) {
    if (!scan.UndoFits(s, m)) continue;
    if (found >= 0 && found != m) return Fit::kFailed;
    found = m;
  }
  // No place fits. Where the shift's first entry has moved and its last is
  // as the record has it, the file may still be this shift's, cut short
  // with an entry inside no copy can have left (a fault behind the view,
  // then a death before its rollback): it cannot be undone, and it is not
  // taken for a file that changed since either.
  if (found < 0) return scan.e0 == s.a1 && scan.e_last == s.a_last ? Fit::kFailed : Fit::kNo;
  *written = found;
  return Fit::kYes;
}

bool PlaceRegions(File& journal, const Found::Part& part, bool kinds, std::vector<Placed>* out) {
  for (int64_t at = part.begin; at < part.end;) {
    uint8_t head[kKindHead];
    if (!journal.ReadAt(at, head, HeadSize(kinds))) return false;
    Placed p{DecodeRegion(head, kinds), at + static_cast<int64_t>(HeadSize(kinds))};
    at = p.at + p.g.Saved() + p.g.Payload();
    out->push_back(p);
  }
  return true;
}

namespace {

using Verdict = Plan::Verdict;

Plan Unusable(Plan::Why why) {
  Plan p;
  p.verdict = Verdict::kUnusable;
  p.why = why;
  return p;
}

// A record found cut short: whether its regions fit and, where they name
// their kinds, the file; then every region placed, a chain's last record
// first (so the earliest saved value wins), each shift with its stop.
Plan PlanRollBack(File& journal, const PlanInput& in, Plan plan) {
  const Claims& c = plan.found.c;
  switch (PartsFit(journal, plan.found)) {
    case Fit::kFailed:
      return Unusable(Plan::Why::kJournal);
    case Fit::kNo:
      plan.verdict = Verdict::kForeign;
      return plan;
    case Fit::kYes:
      break;
  }
  if (!in.in_flight && c.kinds) {
    std::vector<Region> unresolved;
    switch (
        KindsFit(journal, c, plan.found.only.begin, plan.found.only.end, in.read, &unresolved)) {
      case Fit::kFailed:
        return Unusable(Plan::Why::kFile);
      case Fit::kNo:
        plan.verdict = Verdict::kChanged;
        return plan;
      case Fit::kYes:
        break;
    }
    if (!unresolved.empty() && in.unresolved == nullptr) {
      Plan p = Unusable(Plan::Why::kShiftStop);
      p.shift = unresolved.front();
      return p;
    }
    if (in.unresolved != nullptr) {
      in.unresolved->insert(in.unresolved->end(), unresolved.begin(), unresolved.end());
    }
  }
  std::vector<Placed> placed;
  for (size_t i = plan.found.parts(); i-- > 0;) {
    if (!PlaceRegions(journal, plan.found.part(i), c.kinds, &placed)) {
      return Unusable(Plan::Why::kJournal);
    }
  }
  for (Placed& p : placed) {
    if (!Shifted(p.g.kind)) {
      plan.regions.push_back(p);
      continue;
    }
    p.written = in.shift_written;
    if (p.written < 0 &&
        FindShiftStop(journal, p.g, p.at, in.read, c.old.NRegTotal, &p.written) != Fit::kYes) {
      if (in.unresolved != nullptr) continue;  // left out, as KindsFit said
      Plan u = Unusable(Plan::Why::kShiftStop);
      u.shift = p.g;
      return u;
    }
    plan.regions.push_back(p);
  }
  plan.verdict = Verdict::kRollBack;
  return plan;
}

}  // namespace

Plan PlanRecovery(File& journal, const PlanInput& in) {
  Plan plan;
  bool claims_ok = false;
  // At open a record is bounded by the file it would apply to; a rollback in
  // flight reads its own record whatever happened to the file underneath.
  switch (ReadJournal(journal, &plan.found, &claims_ok, in.piece,
                      in.in_flight ? kUnbounded : in.length)) {
    case Read::kFailed:
      return Unusable(Plan::Why::kJournal);
    case Read::kNo:
      return plan;
    case Read::kYes:
      break;
  }
  // What the record claims must describe a file; anything else is not ours
  // and never reaches the data file.
  plan.verdict = Verdict::kForeign;
  const Claims& c = plan.found.c;
  if (!claims_ok) return plan;
  if (in.in_flight) {
    // Cut short underneath, it cannot be made whole.
    return in.length < c.old_length ? Unusable(Plan::Why::kFile) : PlanRollBack(journal, in, plan);
  }
  if (in.length < kHeaderSize) return plan;
  switch (StateOf(c, in.now, in.length)) {
    case FileState::kCommitted:
      plan.verdict = c.cut >= 0 && in.length > c.cut ? Verdict::kCutOwed : Verdict::kCompleted;
      return plan;
    case FileState::kOther:
      return plan;
    case FileState::kInterrupted:
      break;
  }
  return PlanRollBack(journal, in, plan);
}

}  // namespace tolvex::journal_record
