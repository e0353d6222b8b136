// The journal's checksum and its region heads, encoded and decoded.
#include "journal/journal_format.h"

#include <algorithm>
#include <cstring>

namespace tolvex::journal_record {
namespace {

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetInt32(p)); }
void PutU32(uint8_t* p, uint32_t v) { PutInt32(p, static_cast<int32_t>(v)); }

}  // namespace

void Hasher::Block(const uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    lane[i] =
        Rotl(lane[i] ^ (GetU64(p + 8 * i) * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
  }
}

void Hasher::Update(const uint8_t* p, size_t n) {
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

void EncodeRegionHead(const Region& g, bool kinds, uint8_t* head) {
  PutU64(head + kHeadOffset, static_cast<uint64_t>(g.offset));
  PutU64(head + kHeadStride, static_cast<uint64_t>(g.stride));
  PutU32(head + kHeadItem, static_cast<uint32_t>(g.item));
  PutU32(head + kHeadCount, static_cast<uint32_t>(g.count));
  if (!kinds) return;
  PutU32(head + kHeadKind, static_cast<uint32_t>(g.kind));
  PutU32(head + kHeadZeros, 0);
}

Region DecodeRegion(const uint8_t* head, bool kinds) {
  Region g{static_cast<int64_t>(GetU64(head + kHeadOffset)),
           static_cast<int64_t>(GetU64(head + kHeadStride)), GetU32(head + kHeadItem),
           GetU32(head + kHeadCount)};
  if (kinds) g.kind = static_cast<Write>(GetU32(head + kHeadKind));
  return g;
}

}  // namespace tolvex::journal_record
