// The journal's checksum and its region heads, encoded and decoded.
#include "journal/journal_format.h"

#include <algorithm>
#include <cstring>

namespace tolvex::journal_record {
namespace {

// r must lie in 1 to 63, since 0 would shift by 64, which is undefined; the callers pass 31 and 8
// * i + 1, that is 1, 9, 17 and 25.
uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }
void PutU32(uint8_t* p, uint32_t v) { PutInt32(p, static_cast<int32_t>(v)); }

}  // namespace

// Reads exactly 32 bytes, word i going into lane i alone; the lanes meet only in Final. A changed
// constant or rotation changes the sums, so records already on disk would no longer match.
void Hasher::Block(const uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    lane[i] =
        Rotl(lane[i] ^ (GetU64(p + 8 * i) * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
  }
}

// The sum does not depend on how the input is cut: after 20 bytes all wait in carry, and 20 more
// give 12 to complete the block and leave 8 waiting.
void Hasher::Update(const uint8_t* p, size_t n) {
  bytes += n;
  if (have > 0) {
    const size_t take = std::min(n, sizeof carry - have);
    std::memcpy(carry + have, p, take);
    have += take;
    p += take;
    n -= take;
    // A block still short means the whole input was taken; going on would set have to 0 and lose
    // the waiting bytes.
    if (have < sizeof carry) return;
    Block(carry);
    have = 0;
  }
  for (; n >= sizeof carry; p += sizeof carry, n -= sizeof carry) Block(p);
  std::memcpy(carry, p, n);
  have = n;
}

// Changes no state. The byte count seeds the hash, and the bytes still in carry are folded in one
// at a time.
uint64_t Hasher::Final() const {
  uint64_t h = bytes;
  for (int i = 0; i < 4; ++i) h = Mix(h ^ Rotl(lane[i], 8 * i + 1));
  for (size_t i = 0; i < have; ++i) h = (h ^ carry[i]) * 0x100000001B3ull;
  return Mix(h);
}

uint64_t RecordSum(const uint8_t* fixed, uint64_t body_hash, uint64_t chained) {
  Hasher h;
  h.Update(fixed, kFixed);
  const uint64_t sum = Mix(h.Final() ^ Mix(body_hash * 0x9E3779B97F4A7C15ull));
  return chained == 0 ? sum : Mix(sum ^ Mix(chained + 0x632BE59BD9B4E019ull));
}

// Fills 24 bytes, or 32 with kinds. Item and count are cut to 32 bits, so larger values would not
// come back from DecodeRegion.
void EncodeRegionHead(const Region& g, bool kinds, uint8_t* head) {
  PutU64(head + kHeadOffset, static_cast<uint64_t>(g.offset));
  PutU64(head + kHeadStride, static_cast<uint64_t>(g.stride));
  PutU32(head + kHeadItem, static_cast<uint32_t>(g.item));
  PutU32(head + kHeadCount, static_cast<uint32_t>(g.count));
  if (!kinds) return;
  PutU32(head + kHeadKind, static_cast<uint32_t>(g.kind));
  PutU32(head + kHeadZeros, 0);
}

// Checks nothing: the kind may be a number Write does not name, which RegionsFit turns down, as it
// does non-zero bytes at kHeadZeros.
Region DecodeRegion(const uint8_t* head, bool kinds) {
  Region g{static_cast<int64_t>(GetU64(head + kHeadOffset)),
           static_cast<int64_t>(GetU64(head + kHeadStride)), GetU32(head + kHeadItem),
           GetU32(head + kHeadCount)};
  if (kinds) g.kind = static_cast<Write>(GetU32(head + kHeadKind));
  return g;
}

void LogEncoder::Begin(const char magic[8]) {
  // Kept as an index, not a pointer, because the buffer may move as the record grows.
  start_ = out_->size();
  out_->insert(out_->end(), magic, magic + 8);
  out_->resize(out_->size() + 8);  // the total length, filled by End
}

void LogEncoder::U32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Bytes(b, sizeof b);
}

void LogEncoder::U64(uint64_t v) {
  uint8_t b[8];
  PutU64(b, v);
  Bytes(b, sizeof b);
}

namespace {

// The checksum of the record's bytes before its sum, chained.
uint64_t LogSum(const uint8_t* p, size_t n, uint64_t chained) {
  Hasher h;
  h.Update(p, n);
  // Unlike RecordSum, this mixes in chained even when it is 0.
  return Mix(h.Final() ^ Mix(chained + 0x632BE59BD9B4E019ull));
}

}  // namespace

// The length must be filled in before the sum is taken, since the sum covers it. A body of 20
// bytes gives 16 + 20 + 8 = 44, of which the first 36 are hashed.
void LogEncoder::End() {
  const size_t total = out_->size() - start_ + kSum;
  PutU64(out_->data() + start_ + 8, total);
  chained_ = LogSum(out_->data() + start_, total - kSum, chained_);
  U64(chained_);
}

void LogEncoder::Head(const LogHead& h) {
  Begin(kLogHeadMagic);
  U64(h.nonce);
  U64(static_cast<uint64_t>(h.old_length));
  Bytes(h.header, kHeaderSize);
  // Drops the chain so far. ParseLog rebuilds this value from the body's first 8 bytes, so the
  // nonce must stay the first field.
  chained_ = HeadChain(h.nonce);
  End();
}

void LogEncoder::Image(const LogImage& g) {
  Begin(kLogImageMagic);
  U64(static_cast<uint64_t>(g.first));
  U64(static_cast<uint64_t>(g.count));
  Bytes(g.entries, static_cast<size_t>(g.count) * kEntrySize);
  End();
}

// The order and widths of the fields must match ReadRedo, which also refuses more than 1 << 20
// shifts or puts and a put of size 0 or above kMaxItem; none of that is checked here.
void LogEncoder::Redo(const LogRedo& r) {
  Begin(kLogRedoMagic);
  U64(static_cast<uint64_t>(r.length));
  U8(r.mark != nullptr ? 1 : 0);
  if (r.mark != nullptr) Bytes(r.mark, kHeaderSize);
  U32(static_cast<uint32_t>(r.shifts.size()));
  U32(static_cast<uint32_t>(r.puts.size()));
  for (const LogShift& s : r.shifts) {
    U64(static_cast<uint64_t>(s.first));
    U64(static_cast<uint64_t>(s.last));
    U8(s.delta > 0 ? 1 : 0);
    Bytes(s.edge, kEntrySize);
  }
  for (const LogPut& p : r.puts) {
    U64(static_cast<uint64_t>(p.offset));
    U32(p.size);
    U8(p.before != nullptr ? 1 : 0);
    Bytes(p.after, p.size);
    if (p.before != nullptr) Bytes(p.before, p.size);
  }
  End();
}

namespace {

// Reads a body field by field; any read past its end makes it bad.
class Fields {
 public:
  Fields(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == n_; }
  const uint8_t* Take(size_t n) {
    // Written as a subtraction so that a huge n cannot overflow; at_ never passes n_. After one
    // failure each later read gives null or 0, so callers may read several fields before asking
    // ok().
    if (!ok_ || n > n_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* q = p_ + at_;
    at_ += n;
    return q;
  }
  uint64_t U64() {
    const uint8_t* q = Take(8);
    return q != nullptr ? GetU64(q) : 0;
  }
  uint32_t U32() {
    const uint8_t* q = Take(4);
    return q != nullptr ? GetU32(q) : 0;
  }
  uint8_t U8() {
    const uint8_t* q = Take(1);
    return q != nullptr ? *q : 0;
  }
  // A signed length or offset that no file can exceed.
  int64_t Offset() {
    const uint64_t v = U64();
    // Also turns down negative values, which read as unsigned lie above the limit. The value is
    // still returned, so ok() must be checked before it is used.
    if (v > (uint64_t{1} << 62)) ok_ = false;
    return static_cast<int64_t>(v);
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool ReadImage(Fields& f, LogImage* g) {
  g->first = f.Offset();
  g->count = f.Offset();
  // The count is bounded before it is multiplied by the entry size.
  if (!f.ok() || g->count <= 0 || g->count > kLogImageEntries) return false;
  g->entries = f.Take(static_cast<size_t>(g->count) * kEntrySize);
  return f.done();
}

bool ReadRedo(Fields& f, LogRedo* r) {
  r->length = f.Offset();
  const uint8_t has_mark = f.U8();
  if (has_mark > 1) return false;
  if (has_mark == 1) r->mark = f.Take(kHeaderSize);
  const uint32_t shifts = f.U32();
  const uint32_t puts = f.U32();
  // Each shift and put takes bytes of the body: a count beyond them is bad.
  if (!f.ok() || shifts > (1u << 20) || puts > (1u << 20)) return false;
  // The cap above bounds this allocation; a count the body cannot fill fails in the loop.
  r->shifts.resize(shifts);
  for (LogShift& s : r->shifts) {
    s.first = f.Offset();
    s.last = f.Offset();
    const uint8_t up = f.U8();
    const uint8_t* edge = f.Take(kEntrySize);
    // ok() comes before the copy below, as edge is null after a failed read.
    if (!f.ok() || up > 1 || s.last < s.first) return false;
    s.delta = up == 1 ? 1 : -1;
    std::memcpy(s.edge, edge, kEntrySize);
  }
  r->puts.resize(puts);
  for (LogPut& p : r->puts) {
    p.offset = f.Offset();
    p.size = f.U32();
    const uint8_t has_before = f.U8();
    if (!f.ok() || has_before > 1 || p.size == 0 || p.size > kMaxItem) return false;
    p.after = f.Take(p.size);
    if (has_before == 1) p.before = f.Take(p.size);
    if (!f.ok()) return false;
  }
  return f.done();
}

}  // namespace

ParsedLog ParseLog(std::span<const uint8_t> log) {
  ParsedLog out;
  const size_t n = log.size();
  static constexpr uint8_t kZero8[8] = {};
  // Fewer than 8 bytes, even zeros, are not empty but kNotOurs.
  if (n == 0 || (n >= 8 && std::memcmp(log.data(), kZero8, 8) == 0)) return out;
  if (n < 8 || std::memcmp(log.data(), kLogHeadMagic, 8) != 0) {
    out.state = ParsedLog::State::kNotOurs;
    return out;
  }
  out.state = ParsedLog::State::kTorn;
  size_t at = 0;
  uint64_t chained = 0;
  bool first = true;
  while (n - at >= kLogFixed + kSum) {
    const uint8_t* rec = log.data() + at;
    const uint64_t total = GetU64(rec + 8);
    // A total under 24 would wrap the body length below; one past the end of the log is a torn
    // record.
    if (total < kLogFixed + kSum || total > n - at) break;
    const size_t body = static_cast<size_t>(total) - kLogFixed - kSum;
    if (first) {
      // The head's chain is its own random number, the body's first field.
      if (body < 8) break;
      chained = HeadChain(GetU64(rec + kLogFixed));
    }
    if (LogSum(rec, static_cast<size_t>(total) - kSum, chained) !=
        GetU64(rec + static_cast<size_t>(total) - kSum)) {
      break;
    }
    Fields f(rec + kLogFixed, body);
    bool ok = false;
    if (first) {
      if (std::memcmp(rec, kLogHeadMagic, 8) != 0) break;
      // Filled in place, so after a failure the head may be partly set; it counts only when the
      // state is kWhole.
      out.head.nonce = f.U64();
      out.head.old_length = f.Offset();
      out.head.header = f.Take(kHeaderSize);
      ok = f.done();
    } else if (std::memcmp(rec, kLogImageMagic, 8) == 0) {
      LogImage g;
      ok = ReadImage(f, &g);
      if (ok) out.images.push_back(g);
    } else if (std::memcmp(rec, kLogRedoMagic, 8) == 0) {
      LogRedo r;
      ok = ReadRedo(f, &r);
      if (ok) out.redos.push_back(std::move(r));
    }
    // A bad body, an unknown magic or a second head ends the log here; the records already read
    // stay.
    if (!ok) break;
    if (first) out.state = ParsedLog::State::kWhole;
    first = false;
    chained = GetU64(rec + static_cast<size_t>(total) - kSum);
    at += static_cast<size_t>(total);
    // A LogEncoder started with last_sum makes a record that continues the log when placed at end.
    out.end = static_cast<int64_t>(at);
    out.last_sum = chained;
  }
  return out;
}

}  // namespace tolvex::journal_record
