// The journal's file format, in one place: the magics, the fields of a
// record's fixed part and of a region head, the kinds of write a region
// names, the region encoder and decoder, and the checksum. The writer
// (journal_writer.h) builds records with these, the reader
// (journal_reader.h) reads them, and so do the tests. doc/journal-format.md
// describes the format and the protocol around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/format.h"

namespace tolvex::journal_record {

// A single record whose regions name their kind of write.
inline constexpr char kRecordMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '4'};
// A single record of plain regions (no kinds), as earlier versions wrote it;
// its region layout is the one a chain's records use.
inline constexpr char kPlainRecordMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '2'};
// A record of a transaction's chain: plain regions, chained checksums.
inline constexpr char kChainMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '3'};
// A record that takes the place of the single record before it: written by
// the undo of a shift named, not saved, before it writes anything, so that
// an undo cut short finds the run saved in full.
inline constexpr char kSuccessorMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '5'};

// The fixed part: the magic (8), then these fields, little-endian.
inline constexpr size_t kOffTotal = 8;       // the record's length, checksum included
inline constexpr size_t kOffOld = 16;        // the data file's length before the operation
inline constexpr size_t kOffCut = 24;        // the length the commit cuts to, -1 for none
inline constexpr size_t kOffHasMark = 32;    // 1 when the mark follows
inline constexpr size_t kOffOldHeader = 33;  // the header before the operation
inline constexpr size_t kOffMark = kOffOldHeader + kHeaderSize;  // the header it writes last
inline constexpr size_t kOffRegions = kOffMark + kHeaderSize;    // the region count (4)
inline constexpr size_t kFixed = kOffRegions + 4;

// A region head: where the items lie in the data file, how long each is,
// how many; in a record with kinds, the kind of write and 4 zero bytes.
inline constexpr size_t kHeadOffset = 0;   // 8
inline constexpr size_t kHeadStride = 8;   // 8
inline constexpr size_t kHeadItem = 16;    // 4
inline constexpr size_t kHeadCount = 20;   // 4
inline constexpr size_t kHeadKind = 24;    // 4
inline constexpr size_t kHeadZeros = 28;   // 4
inline constexpr size_t kRegionHead = 24;  // a plain region's head
inline constexpr size_t kKindHead = 32;    // a head that names its kind
inline constexpr size_t HeadSize(bool kinds) { return kinds ? kKindHead : kRegionHead; }
// The checksum that ends a record.
inline constexpr size_t kSum = 8;
// The piece records are streamed through, and the largest item of a region.
inline constexpr size_t kChunk = 64 * 1024;
inline constexpr int64_t kMaxItem = int64_t{1} << 30;

inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}
inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// A 64-bit checksum fed in pieces: four independent lanes take 32-byte
// blocks (so the multiplications overlap), a partial block waits for the
// next piece.
struct Hasher {
  uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                      0x27D4EB2F165667C5ull};
  uint8_t carry[32] = {};
  size_t have = 0;
  uint64_t bytes = 0;
  void Update(const uint8_t* p, size_t n);
  uint64_t Final() const;
  void Block(const uint8_t* p);
};

// The checksum of a record: its fixed part and its body, hashed apart (the
// body is written first), then joined; a chain's record, or a successor,
// also takes in the checksum of the record before it (`chained`, 0 for none).
uint64_t RecordSum(const uint8_t* fixed, uint64_t body_hash, uint64_t chained = 0);

// What the operation writes over the items of a region, so that recovery can
// tell each byte it may have left from one it cannot. Where a byte is
// "saved or X", a death part-way may leave either, byte by byte.
enum class Write : uint32_t {
  kAny = 0,        // not named: the header (StateOf checks it), bytes only asked for later
  kNew = 1,        // item i: saved or the new item i; the new items follow the saved ones
  kShiftUp = 2,    // entries moved up one place: item i saved or saved item i - 1, item 0
                   // saved or the edge entry (written where the shift opened a gap), which
                   // follows the saved ones
  kShiftDown = 3,  // moved down: item i saved or saved item i + 1, the last saved or the edge
  kPermuted = 4,   // a sort's exchanges: every entry one of the saved ones (see KindsFit)
  kMoved = 5,      // compaction's moves: data item i saved or the record now in the source
                   // slot whose number (4 bytes) follows the saved items, one per item
  // The entries of the region (at least four) move by one place, as
  // kShiftUp and kShiftDown, but are not saved: the file itself holds them,
  // one place off where the shift had reached. Four items are saved, the
  // first two and the last two of the region, then the edge. See
  // FindShiftStop.
  kShiftedUp = 6,
  kShiftedDown = 7,
};
inline constexpr uint32_t kLastWrite = 7;
inline constexpr int64_t kShiftedSamples = 4;
inline bool Shifted(Write w) { return w == Write::kShiftedUp || w == Write::kShiftedDown; }

struct Region {
  int64_t offset = 0, stride = 0, item = 0, count = 0;
  Write kind = Write::kAny;
  // The bytes of the saved items.
  int64_t Saved() const { return Shifted(kind) ? kShiftedSamples * item : item * count; }
  // The bytes after the saved items that the kind of write needs.
  int64_t Payload() const {
    switch (kind) {
      case Write::kNew:
        return item * count;
      case Write::kShiftUp:
      case Write::kShiftDown:
      case Write::kShiftedUp:
      case Write::kShiftedDown:
        return item;
      case Write::kMoved:
        return 4 * count;
      case Write::kAny:
      case Write::kPermuted:
        break;
    }
    return 0;
  }
};
// One region head, HeadSize(kinds) bytes: encoded from `g` into `head`, and
// decoded from it (a head without kinds reads as kAny).
void EncodeRegionHead(const Region& g, bool kinds, uint8_t* head);
Region DecodeRegion(const uint8_t* head, bool kinds = false);

// The redo log beside a data file in durable use: its records follow one
// another from offset 0, each the magic (8), its total length (8), a body and
// the checksum (8) of everything before it in the record, chained to the
// checksum of the record before it (the head's to its random number), so a
// record left from an earlier log never continues a later one.
inline constexpr char kLogHeadMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '6'};
inline constexpr char kLogImageMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '7'};
inline constexpr char kLogRedoMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '8'};
inline constexpr size_t kLogFixed = 16;  // magic and total length
// The most entries one image record carries, so that no record is large.
inline constexpr int64_t kLogImageEntries = 16384;

// The head: the state the log starts from, on the disk when it was written.
struct LogHead {
  uint64_t nonce = 0;
  int64_t old_length = 0;
  const uint8_t* header = nullptr;  // kHeaderSize bytes
};
// Entries first .. first + count - 1 as they were at the head, saved before
// a named shift first moved any of them.
struct LogImage {
  int64_t first = 0, count = 0;
  const uint8_t* entries = nullptr;  // kEntrySize bytes each
};
// Entries first .. last move by one place (delta 1: up, entry k takes entry
// k - 1; -1: down, entry k takes entry k + 1), and `edge` is written at the
// end the shift moves away from (first when up, last when down).
struct LogShift {
  int64_t first = 0, last = 0;
  int delta = 1;
  uint8_t edge[kEntrySize] = {};
};
// Bytes written at `offset`: their new value, and what they held before
// where they lay inside the file (null past its end).
struct LogPut {
  int64_t offset = 0;
  uint32_t size = 0;
  const uint8_t* after = nullptr;
  const uint8_t* before = nullptr;
};
// One change: the file is made at least `length` long, the shifts are made
// in order, then the puts, then the header (the mark) is written; after the
// last record the file is cut to its `length`.
struct LogRedo {
  int64_t length = 0;
  const uint8_t* mark = nullptr;  // kHeaderSize bytes, or null
  std::vector<LogShift> shifts;
  std::vector<LogPut> puts;
};

// The chain a head's checksum starts from: its random number.
inline uint64_t HeadChain(uint64_t nonce) { return nonce ^ 0xA0761D6478BD642Full; }

// Builds log records into a buffer, each sealed and chained to the one
// before it (a head starts a chain of its own). Throws std::bad_alloc only.
class LogEncoder {
 public:
  LogEncoder(std::vector<uint8_t>* out, uint64_t chained) : out_(out), chained_(chained) {}
  void Head(const LogHead& h);
  void Image(const LogImage& g);
  void Redo(const LogRedo& r);
  // The checksum of the last record sealed.
  uint64_t sum() const { return chained_; }

 private:
  void Begin(const char magic[8]);
  void U8(uint8_t v) { out_->push_back(v); }
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }
  void End();

  std::vector<uint8_t>* out_;
  uint64_t chained_;
  size_t start_ = 0;
};

// The log's records as read: what is whole and chained from the head, in
// order; everything after the first record that is not is a torn tail.
struct ParsedLog {
  enum class State {
    kEmpty,    // no bytes, or zeros where the head goes: nothing
    kNotOurs,  // bytes that do not start with a head's magic
    kTorn,     // a head's magic, but no whole head: nothing applies
    kWhole,    // a whole head, and the records that follow it whole
  };
  State state = State::kEmpty;
  LogHead head;
  std::vector<LogImage> images;
  std::vector<LogRedo> redos;
  int64_t end = 0;        // where the whole records end
  uint64_t last_sum = 0;  // the checksum of the last whole record
};
// Reads `log` (the bytes stay the caller's: the records point into them).
// Throws std::bad_alloc only.
ParsedLog ParseLog(std::span<const uint8_t> log);

}  // namespace tolvex::journal_record
