// The rules that say what a journal found beside a data file means: whether
// a record is whole, what it claims, which state of the data file it belongs
// to, where its regions lie and where a shift it names stopped, and the one
// recovery plan made of them, which the rollback applies (journal.h) and the
// read-only view shows (journal_view.h), so the two never disagree. Nothing
// here writes. The format and the protocol: doc/journal-format.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "format/format.h"
#include "journal/journal_format.h"
#include "tolvex/file.h"

namespace tolvex::journal_record {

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

// One region of a record placed for its undo: its head, where its items lie
// in the journal, and for a shift named, how many entries it had written.
struct Placed {
  Region g;
  int64_t at = 0;
  int64_t written = -1;
};

// What recovery does with a journal beside a data file, decided once by the
// rules above: the open's rollback applies it, the read-only view shows it.
struct Plan {
  enum class Verdict {
    kNoRecord,   // none whole: nothing to do
    kForeign,    // a record of another file state: left alone, voided
    kChanged,    // a record of this operation on a file that changed since: left alone, voided
    kCompleted,  // its operation had completed: only voided
    kCutOwed,    // completed, the cut to found.c.cut still to be made
    kRollBack,   // cut short: `regions` go back, in that order, then the old length
    kUnusable,   // it cannot be read or applied: the open fails
  };
  enum class Why { kJournal, kFile, kShiftStop };
  Verdict verdict = Verdict::kNoRecord;
  Why why = Why::kJournal;  // kUnusable
  Region shift;             // kUnusable for kShiftStop: the shift whose stop is not found
  Found found;
  std::vector<Placed> regions;
};

struct PlanInput {
  int64_t length = 0;            // the data file's
  const uint8_t* now = nullptr;  // its header (length >= kHeaderSize)
  ReadNow read;                  // its bytes
  uint8_t* piece = nullptr;      // kChunk bytes to read the journal through, or null
  // A rollback in flight: the record this process sealed, taken as it
  // stands (no state or kinds check, the file at least the old length), and
  // how far its named shift got (-1: found in the file).
  bool in_flight = false;
  int64_t shift_written = -1;
  // Where a shift whose stop cannot be found goes, left out of the plan,
  // instead of making it unusable (null: it does).
  std::vector<Region>* unresolved = nullptr;
};

// The plan for `journal` (see Plan). May throw std::bad_alloc.
Plan PlanRecovery(File& journal, const PlanInput& in);

// The regions of one part of a record, placed (shifts not yet found).
bool PlaceRegions(File& journal, const Found::Part& part, bool kinds, std::vector<Placed>* out);

}  // namespace tolvex::journal_record
