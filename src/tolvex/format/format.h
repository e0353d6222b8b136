// The data file's byte layout: sizes, codes, offsets and the explicit
// little-endian encoding of the header and the index entries.
//
// Nothing here relies on struct layout: every field is put at its offset byte
// by byte. Offsets are 64-bit, so no slot number of a valid file (at most
// INT32_MAX slots of at most 65,535 + 5 bytes) can wrap onto another slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tolvex/file_format.h"

namespace tolvex {

inline constexpr int kHeaderSize = 245;
inline constexpr int kYourHeaderSize = 217;
inline constexpr int kEntrySize = 5;
inline constexpr int8_t kLiveCode = ' ';
inline constexpr int8_t kFreeCode = '*';
inline constexpr char kSignature[13] = "Tolvex::QN::";
inline constexpr int8_t kEofCode = 26;
inline constexpr int8_t kFormatVerHi = 1;
inline constexpr int8_t kFormatVerLow = 0;
inline constexpr int32_t kMaxRecordSize = 65535;

// Field offsets inside the header.
inline constexpr int kOffNBD = 0;
inline constexpr int kOffEofCode = 13;
inline constexpr int kOffVerHi = 14;
inline constexpr int kOffVerLow = 15;
inline constexpr int kOffMyHeader = 16;
inline constexpr int kOffNRegistros = 233;
inline constexpr int kOffNRegTotal = 237;
inline constexpr int kOffSizeReg = 241;

inline constexpr int64_t SlotSize(int32_t size_reg) { return int64_t{size_reg} + kEntrySize; }
// Index entry k, i.e. the start of slot k.
inline constexpr int64_t EntryOffset(int64_t k, int32_t size_reg) {
  return kHeaderSize + k * SlotSize(size_reg);
}
// Record bytes of data slot p, 5 bytes into slot p.
inline constexpr int64_t DataOffset(int64_t p, int32_t size_reg) {
  return EntryOffset(p, size_reg) + kEntrySize;
}
// Length of a file of `slots` slots.
inline constexpr int64_t FileLength(int64_t slots, int32_t size_reg) {
  return EntryOffset(slots, size_reg);
}

// What keeps a header from describing a file of `length` bytes, one bit a
// fault; kHeaderFits when nothing does. A file may hold more than its slots
// (room grown ahead, an append cut short), never fewer. Without a length the
// file is taken as long enough; the length is judged only when the record
// size and slot count can locate the slots at all.
enum HeaderFault : unsigned {
  kHeaderFits = 0,
  kRecordSizeOutOfRange = 1u << 0,  // SizeReg outside 1 to kMaxRecordSize
  kSlotCountNegative = 1u << 1,     // NRegTotal below 0
  kLiveCountNegative = 1u << 2,     // NRegistros below 0
  kLiveCountAboveSlots = 1u << 3,   // NRegistros above NRegTotal (both at least 0)
  kShorterThanSlots = 1u << 4,      // fewer bytes than the header and its slots
};
inline constexpr unsigned kSlotsUnlocated = kRecordSizeOutOfRange | kSlotCountNegative;
inline constexpr int64_t kLongEnough = INT64_MAX;

inline constexpr unsigned HeaderFaults(const Header& h, int64_t length = kLongEnough) {
  unsigned faults = kHeaderFits;
  if (h.SizeReg < 1 || h.SizeReg > kMaxRecordSize) faults |= kRecordSizeOutOfRange;
  if (h.NRegTotal < 0) faults |= kSlotCountNegative;
  if (h.NRegistros < 0) {
    faults |= kLiveCountNegative;
  } else if (h.NRegTotal >= 0 && h.NRegistros > h.NRegTotal) {
    faults |= kLiveCountAboveSlots;
  }
  if ((faults & kSlotsUnlocated) == 0 && length < FileLength(h.NRegTotal, h.SizeReg)) {
    faults |= kShorterThanSlots;
  }
  return faults;
}

inline void PutInt32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);
void DecodeHeader(const uint8_t in[kHeaderSize], Header* h);
void EncodeYourHeader(const YourHeader& y, uint8_t out[kYourHeaderSize]);
void DecodeYourHeader(const uint8_t in[kYourHeaderSize], YourHeader* y);

inline void EncodeEntry(const BTree& e, uint8_t out[kEntrySize]) {
  out[0] = static_cast<uint8_t>(e.code);
  PutInt32(out + 1, e.pos);
}
inline BTree DecodeEntry(const uint8_t in[kEntrySize]) {
  return BTree{static_cast<int8_t>(in[0]), GetInt32(in + 1)};
}

}  // namespace tolvex
