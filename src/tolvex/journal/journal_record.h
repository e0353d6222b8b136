// The journal record's layout and the rules that say what a record found
// beside a data file means: whether it is whole, what it claims, which state
// of the data file it belongs to and where its regions lie. The journal
// applies records by these rules and the read-only view of a file as its next
// open will leave it (journal_view.h) reads them by the same, so the two can
// never disagree. Nothing here writes.
//
// Record layout (little-endian): magic "TVXJRN04", total length (8), old
// length (8), cut length (8, -1 for none), commit mark present (1), old header
// (245), mark (245), region count (4), then per region offset (8), stride (8),
// item length (4), item count (4), what the operation writes there (4, see
// Write), 4 zero bytes, the items' bytes as saved and what that kind of write
// needs to be checked (see Write); last an 8-byte checksum.
//
// Which file a record is applied to: one whose header and length say that
// the operation was cut short (StateOf), and whose every saved byte is still
// either its saved value or the value the operation was writing there
// (KindsFit), a byte at a time, since a death inside a copy or a power cut
// between pages can leave any mix of the two. A file that fails either has
// changed since (a backup copied back over the name, say): the record is
// not its own and is discarded unapplied.
//
// Records of an earlier layout are still recovered as they were written:
// "TVXJRN02" has region heads of 24 bytes (no kind, nothing after the items)
// and is held against the header and length alone.
//
// A transaction's journal is a chain instead: records of the earlier layout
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
// is written, as a single record does. A chain names no kinds of write: it
// saves each byte once, as it was at the transaction's start, and any later
// call of the transaction may write it again without a record of its own (a
// call that saves nothing new seals nothing, or a durable transaction would
// sync once a call), so no saved byte has one value to be checked against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "format/format.h"
#include "tolvex/file.h"

namespace tolvex::journal_record {

inline constexpr char kMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '4'};
inline constexpr char kOldMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '2'};
inline constexpr char kChainMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '3'};
// A record that takes the place of the single record before it (see
// ReadJournal): written by the undo of a shift named, not saved, before it
// writes anything, so that an undo cut short finds the run saved in full.
inline constexpr char kSuccessorMagic[8] = {'T', 'V', 'X', 'J', 'R', 'N', '0', '5'};
inline constexpr size_t kOffTotal = 8;
inline constexpr size_t kOffOld = 16;
inline constexpr size_t kOffCut = 24;
inline constexpr size_t kOffHasMark = 32;
inline constexpr size_t kOffOldHeader = 33;
inline constexpr size_t kOffMark = kOffOldHeader + kHeaderSize;
inline constexpr size_t kOffRegions = kOffMark + kHeaderSize;
inline constexpr size_t kFixed = kOffRegions + 4;
inline constexpr size_t kRegionHead = 24;  // a chain's and an old record's
inline constexpr size_t kKindHead = 32;    // a current single record's
inline constexpr size_t HeadSize(bool kinds) { return kinds ? kKindHead : kRegionHead; }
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
  bool kinds = false;  // the regions name their kind of write (the current single record)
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
// Decodes one region head (of HeadSize(kinds) bytes).
Region DecodeRegion(const uint8_t* head, bool kinds = false);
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
  // A single record: its checksum, and whether a successor took its place
  // (`first` and `only` are then the successor's).
  uint64_t sum = 0;
  bool replaced = false;
  // The records' regions in the order written: a single record's take no
  // memory of their own (a rollback allocates nothing), a chain's later
  // records do.
  size_t parts() const { return 1 + more.size(); }
  const Part& part(size_t i) const { return i == 0 ? only : more[i - 1]; }
  Part only;
  std::vector<Part> more;
};
// Reads the journal's record or chain; kNo when there is none whole (a chain
// whose first record is whole counts, up to its last whole record). A single
// record of the current layout followed at once by a whole record of
// kSuccessorMagic chained to it (its checksum takes in the first one's) is
// read as that successor, which must claim the same old state, mark and cut.
//
// The rest: claims
// that describe no file, or a chain whose records disagree on the old state,
// are kYes with *claims_ok false. Every record is bounded by `data_length`
// (see ReadWhole). A chain of several records may throw std::bad_alloc.
Read ReadJournal(File& journal, Found* found, bool* claims_ok, uint8_t* piece = nullptr,
                 int64_t data_length = kUnbounded);
// Whether every part's regions fit (see RegionsFit).
Fit PartsFit(File& journal, const Found& f);

// Reads `n` bytes of the data file at `offset`.
using ReadNow = std::function<bool(int64_t offset, void* buf, size_t n)>;
// For a record whose regions name their kinds (c.kinds) and fit: whether the
// data file, read through `now`, still holds in every saved byte its saved
// value or the one the kind of write puts there; kNo for a file that changed
// since. A sort's entries are told by value, not by place: each entry must be
// one of the saved ones, or, where a death or a power cut tore it, a mix of
// saved ones, byte by byte, and only one entry (the write in flight) may be
// torn away from a 512-byte boundary, where a disk can keep half of one.
// Reads the items and the file a batch at a time, and for a sort a bit per
// slot of the old header: bounded by what the record and the file hold.
// Throws std::bad_alloc when that memory cannot be had. A shift named whose
// stop cannot be found (FindShiftStop kFailed) fails the check, unless
// `unresolved` is given: the shift is then added to it and the check goes on.
Fit KindsFit(File& journal, const Claims& c, int64_t begin, int64_t end, const ReadNow& now,
             std::vector<Region>* unresolved = nullptr);

// Where the shift of a kShiftedUp or kShiftedDown region (its saved items at
// `items`) stopped, as the number of entries it had written, the edge
// included (0 .. count). Counted from the end it starts at (the top for a
// shift up), entry p was written with entry p + 1's value, so a shift cut
// short leaves one entry named twice, side by side, where it stopped: every
// slot is named once in a sound index. A shift not begun leaves the first
// saved entry in place, one complete the edge at the far end. An entry is
// written through the view in one store, which a death never splits; only a
// write through a system call across a page boundary can be split, leaving
// that entry a byte-wise mix of its neighbours (told from an entry that is
// such a mix by chance by the slot it names, which the rest of the index, of
// `slots` entries, names too). The saved ends must
// agree with what the undo would give back. kNo for a file that this shift
// cannot have left (changed since); kFailed when a read failed or the file
// allows more than one answer (an index that named a slot twice before the
// shift), or none though its first entry has moved and its last has not.
Fit FindShiftStop(File& journal, const Region& g, int64_t items, const ReadNow& now, int64_t slots,
                  int64_t* written);

}  // namespace tolvex::journal_record
