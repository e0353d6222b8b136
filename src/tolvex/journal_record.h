// The journal record's layout and the rules that say what a record found
// beside a data file means: whether it is whole, what it claims, which state
// of the data file it belongs to and where its regions lie. The journal
// applies records by these rules and the read-only view of a file as its next
// open will leave it (journal_view.h) reads them by the same, so the two can
// never disagree. Nothing here writes.
//
// Record layout (little-endian): magic "TVXJRN02", total length (8), old
// length (8), cut length (8, -1 for none), commit mark present (1), old header
// (245), mark (245), region count (4), then per region offset (8), stride (8),
// item length (4), item count (4) and the items' bytes; last an 8-byte
// checksum.
//
// A transaction's journal is a chain instead: records of the same layout
// under the magic "TVXJRN03", one after another from offset 0, each sealed
// before the writes it covers. Every record of a chain names the header and
// length the file had when the transaction began; the first carries a random
// number in its mark's place and each later one's checksum takes in the one
// before it, so a record left from an earlier, longer chain never continues
// a new one. The first record saves the header. A transaction commits by
// writing its header and then voiding the chain, so a chain that is still
// whole belongs to a file whose header differs from the old one in the two
// counts at most; only where the commit owes a cut (after a compaction) a
// last record carries the commit mark and the cut, sealed before the header
// is written, as a single record does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file.h"
#include "format.h"
#include "tolvex.h"

namespace tolvex::journal_record {

inline constexpr char kMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '2'};
inline constexpr char kChainMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '3'};
inline constexpr size_t kOffTotal = 8;
inline constexpr size_t kOffOld = 16;
inline constexpr size_t kOffCut = 24;
inline constexpr size_t kOffHasMark = 32;
inline constexpr size_t kOffOldHeader = 33;
inline constexpr size_t kOffMark = kOffOldHeader + kHeaderSize;
inline constexpr size_t kOffRegions = kOffMark + kHeaderSize;
inline constexpr size_t kFixed = kOffRegions + 4;
inline constexpr size_t kRegionHead = 24;
inline constexpr size_t kSum = 8;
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

// The checksum of a record: its fixed part and its body, hashed apart (the
// body is written first), then joined; a chain's record also takes in the
// checksum of the record before it (`chained`, 0 for the first).
uint64_t RecordSum(const uint8_t* fixed, uint64_t body_hash, uint64_t chained = 0);

enum class Read { kNo, kYes, kFailed };
// No data file length to bound a record by.
inline constexpr int64_t kUnbounded = INT64_MAX;
// Whether `journal` holds a whole record (magic, a length the journal has and
// the record can hold, a matching checksum): kYes with its fixed part and the
// offset where its checksum starts (the end of its regions); kFailed when a
// read failed, or when no `piece` (kChunk bytes to read through) is given and
// none can be had.
//
// What a record can hold is known before its body is read: the engine saves
// each byte at most once a record, inside the old length, so the body is at
// most a head per region plus that many bytes, and there are no more regions
// than bytes. A record that applies to a data file at all names an old length
// no longer than the file (a rollback's file is at least that long; one whose
// cut is still owed has not been cut yet; one already cut needs no record),
// so `data_length` bounds it too: a longer claim is no whole record of this
// file, turned down without reading its body (ReadJournal calls it one of
// another state).
Read ReadWhole(File& journal, uint8_t fixed[kFixed], int64_t* end, uint8_t* piece = nullptr);
// The same for the record of `magic` at `base`, chained to `chained`; *sum
// gets its checksum.
Read ReadRecordAt(File& journal, int64_t base, const char magic[8], uint64_t chained,
                  uint8_t fixed[kFixed], int64_t* end, uint64_t* sum, uint8_t* piece = nullptr,
                  int64_t data_length = kUnbounded);

// What a whole record claims.
struct Claims {
  Header old{}, mark{};  // mark is the old header when the record has none
  bool has_mark = false;
  const uint8_t* old_bytes = nullptr;   // inside the fixed part
  const uint8_t* mark_bytes = nullptr;  // inside the fixed part
  int64_t old_length = 0;
  int64_t cut = -1;
  uint32_t regions = 0;
  bool chain = false;  // a transaction's chain
};
// Decodes the fixed part, which must outlive `c`. False when what it claims
// describes no file: an old header no file can have, an old length short of
// its slots, a cut to any length but the one the commit header describes
// (for a single record, also no longer than the old length: a transaction
// may have grown the file first).
bool DecodeClaims(const uint8_t* fixed, Claims* c, bool chain = false);

enum class FileState {
  kCommitted,    // the data file shows the header the operation wrote last
  kInterrupted,  // it shows the old header, or one torn between the two
  kOther,        // it is some other file: the record is not its own
};
// The state of a data file of `length` bytes (at least a header) whose
// header bytes are `now`.
FileState StateOf(const Claims& c, const uint8_t now[kHeaderSize], int64_t length);

struct Region {
  int64_t offset = 0, stride = 0, item = 0, count = 0;
};
// Decodes one region head.
Region DecodeRegion(const uint8_t head[kRegionHead]);
enum class Fit { kYes, kNo, kFailed };
// Whether the regions lie inside the old length, hold no item over another
// of the same region, fill the record up to `end` exactly, and put back over
// the header only the old header's own bytes (the engine saves the header as
// it was when the operation began: a region that would write anything else
// there is not its own); kFailed when a read failed or a head is missing.
// `begin` is where the record's regions start (its base + kFixed).
Fit RegionsFit(File& journal, const Claims& c, int64_t end, int64_t begin = kFixed);

// What a journal holds for recovery: one record, or a chain of them read as
// one (the claims of its first record, the commit mark and cut of its last
// when that one carries them), and where each record's regions lie.
struct Found {
  struct Part {
    int64_t begin = 0, end = 0;  // the regions
    uint32_t regions = 0;
  };
  std::array<uint8_t, kFixed> first{}, last{};
  Claims c;
  bool chain = false;
  // The records' regions in the order written: a single record's take no
  // memory of their own (a rollback allocates nothing), a chain's later
  // records do.
  size_t parts() const { return 1 + more.size(); }
  const Part& part(size_t i) const { return i == 0 ? only : more[i - 1]; }
  Part only;
  std::vector<Part> more;
};
// Reads the journal's record or chain; kNo when there is none whole (a chain
// whose first record is whole counts, up to its last whole record). Claims
// that describe no file, or a chain whose records disagree on the old state,
// are kYes with *claims_ok false. Every record is bounded by `data_length`
// (see ReadWhole). A chain of several records may throw std::bad_alloc.
Read ReadJournal(File& journal, Found* found, bool* claims_ok, uint8_t* piece = nullptr,
                 int64_t data_length = kUnbounded);
// Whether every part's regions fit (see RegionsFit).
Fit PartsFit(File& journal, const Found& f);

}  // namespace tolvex::journal_record
