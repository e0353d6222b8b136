// The rollback journal kept beside a data file ("<data file>-journal").
//
// Before a structural operation writes anything to the data file (an append
// into new slots excepted, which overwrites nothing: see Operation), it records
// here the header and length the file has, and the bytes it is about to
// overwrite, checksummed; the record is streamed to the journal in bounded
// memory and sealed last. If the process dies part-way, the next open finds
// the record and puts those bytes and that length back, so the data file is
// exactly as it was before the operation.
//
// Which file state a record belongs to: the header is every operation's last
// write, so a file whose operation was cut short still shows the header the
// record starts from (or, torn by a death inside that write, a mix of that
// header and the one the operation was writing, byte by byte), and at least
// the old length, since no operation shrinks the file before it commits. Only
// such a file is rolled back. A file that shows the header the operation
// wrote (its commit mark) had the operation completed: only a cut it still
// owed, to exactly the length that header describes, is made. Any other file
// (one copied over the name since, a file of another program) is not touched,
// and the record is discarded. A rollback never makes a file longer and
// writes only inside the old length, which must fit the old header's slots.
//
// A completed operation voids its record at once, so a journal left behind by
// a death holds only the operation that was in flight. A torn record fails
// its checksum: the data file had not been touched yet, and it is ignored.
//
// The journal is created when an operation first needs it (the data file's
// lock is held by then), opened only as a regular file of one link and never
// through a symbolic link; something else at its name is left alone, and the
// operations that need a journal then fail while reading goes on.
//
// Durable mode adds the syncs a power cut needs, since the disk may keep any
// part of what was written since a file's last sync: the journal's name is
// made permanent before its first record, a sealed record is synced before
// Seal returns (so before the first data write), the data file is synced
// before a record is given up after a rollback or a cut, and the folder after
// the journal is removed; the operation scope syncs the rest. A recovery at
// open syncs what it put back before it voids the record, in either mode.
//
// Each region of a single record names what the operation writes over it
// (a shift of entries by one place, new items, a sort's exchanges, a
// compaction's moves), and recovery applies a record only to a file whose
// every saved byte is its saved value or the one that write puts there;
// anything else has changed since and is left alone. The layout, and what
// cannot be told apart, are in journal_record.h. A record that names a shift
// instead of saving it is undone only after a successor that saves the run
// in full is sealed and synced behind it (SaveRunsInFull).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/format.h"
#include "journal/journal_record.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace tolvex {

std::string JournalName(const std::string& data_name);

// What the operation writes over the items it saves (see
// journal_record::Write): for kNew, `fill` puts the new items i .. i + k - 1
// (counted from the first saved) into `out`, for kMoved their 4-byte source
// slots; for a shift, `edge` is the entry written at its open end. A
// chain's records name none.
struct JournalWrites {
  journal_record::Write kind = journal_record::Write::kAny;
  const uint8_t* edge = nullptr;
  std::function<bool(int64_t i, int64_t k, uint8_t* out)> fill;
  // One new item: the `size` bytes at `bytes`.
  static JournalWrites Of(const void* bytes, int32_t size) {
    return {journal_record::Write::kNew, nullptr, [bytes, size](int64_t, int64_t k, uint8_t* out) {
              for (int64_t j = 0; j < k; ++j) std::memcpy(out + j * size, bytes, size);
              return true;
            }};
  }
};

class Journal {
 public:
  // The journal `name` in `folder`, which must outlive it. Nothing is opened
  // or created yet.
  Journal(Folder* folder, std::string name) : folder_(folder), name_(std::move(name)) {}

  // At open: applies a record left by a process that died (see above) and
  // voids it. False when a journal is there but cannot be read or applied:
  // the open must fail rather than go on without it. Throws std::bad_alloc,
  // before anything is touched, when memory cannot be had.
  bool Recover(SlotFile& data);
  // The way out for a file whose open fails on its journal: Recover, except
  // that a shift named whose stop the file does not show is left as it is
  // (its entries are added to *left) while everything else the record saved
  // is put back, synced, and the record voided. Made by the tool, never by
  // an open.
  bool RecoverAsFarAsItGoes(SlotFile& data, std::vector<journal_record::Region>* left);

  // Starts the record of one operation on a data file that now has header
  // `old` and is `old_length` bytes long, resetting whatever an earlier
  // record left. False when no journal can be had (it cannot be created, or
  // its name is taken by something that is not ours), written, or held in
  // memory (out_of_memory). Never throws.
  bool Begin(const Header& old, int64_t old_length);
  // Starts the chain of a transaction on a data file that had header `old`
  // and was `old_length` bytes long when it began (see journal_record.h):
  // voids whatever record is there; the records follow by BeginSegment.
  bool BeginChain(const Header& old, int64_t old_length);
  // Starts the chain's next record, saved and sealed as a single one is.
  // Sealing it with a mark (the header the commit writes) ends the chain's
  // growth: from there it is finished, voided or rolled back as one record.
  bool BeginSegment();
  // A record of the chain that failed before it was sealed is given up; the
  // next one takes its place.
  void DropSegment();
  // Puts back what the chain's last sealed record saved, for a call inside
  // the transaction that failed; the chain stays as it is.
  bool UndoSegment(SlotFile& data);
  // True while a transaction's chain is open.
  bool in_chain() const { return chain_ && state_ != State::kIdle; }

  // What the operation writes over the items it saves (see JournalWrites).
  using Writes = JournalWrites;

  // Records the bytes of [offset, offset + n) as they are now; whatever lies
  // past the old length is not recorded (restoring the length removes it).
  bool SaveBytes(SlotFile& data, int64_t offset, int64_t n);
  // Records entries first .. first + count - 1.
  bool SaveEntries(SlotFile& data, int64_t first, int64_t count, const Writes& writes = {});
  // Records the data of slots first .. first + count - 1.
  bool SaveData(SlotFile& data, int64_t first, int64_t count, const Writes& writes = {});
  // Records, in place of entries first .. last (at least four, all inside
  // the old length), that they move by one place (`delta` 1: up, from the
  // top down; -1: down, from the bottom up) and that `edge` is written at
  // the end the shift moves away from, last: only the two entries at either
  // end are saved, and recovery finds in the file where the shift stopped
  // (journal_record::FindShiftStop). Not in a chain.
  bool SaveShift(SlotFile& data, int64_t first, int64_t last, int delta, const uint8_t* edge);
  // The operation wrote the first `n` entries of the shift SaveShift named,
  // counted from where it starts, whole (the next, if any, it may have left
  // anything in): the rollback in flight undoes exactly that much.
  void ShiftWritten(int64_t n) { shift_written_ = n; }
  // Seals the record: `mark` is the header the operation will write last
  // (null when it leaves the header alone), `cut_length` the length it will
  // cut the file to after that (-1 for none). From here the data file may
  // change.
  bool Seal(const Header* mark, int64_t cut_length);
  // The operation wrote its last header: makes the cut it owes and voids
  // the record. False when the cut failed; the record then stays, and the
  // cut is tried again before the next operation and at the next open.
  bool Finish(SlotFile& data);
  // Ends the record of an operation that leaves the header alone: voiding it
  // is what makes the operation complete. False when that failed.
  bool End() { return Void(); }
  // Forces the journal's writes to the disk (a voided record included).
  bool Sync() { return file_ == nullptr || file_->Sync(); }
  // Puts the data file back as the sealed record has it (the operation failed
  // part-way) and voids the record; false when the data file refused, and
  // the rollback is owed until one succeeds.
  bool RollBack(SlotFile& data);
  // Before an operation: a rollback or a cut still owed is made now. False
  // while a rollback still fails: the file is half-changed.
  bool Settle(SlotFile& data);

  // True when the last Begin failed for want of memory.
  bool out_of_memory() const { return out_of_memory_; }
  // True while a rollback is owed.
  bool stuck() const { return state_ == State::kStuck; }
  // True while the record holds something recovery needs.
  bool needed() const { return state_ != State::kIdle && (state_ != State::kBuilding || chain_); }
  // At close: removes the journal unless `keep` or it is still needed.
  void Close(bool keep);
  // Durable mode on or off (see above).
  void set_durable(bool on) {
    durable_ = on;
    if (file_ != nullptr) file_->SetWriteThrough(on);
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

 private:
  // kChain: a transaction's records are sealed and the next may follow.
  enum class State { kIdle, kBuilding, kSealed, kStuck, kCutPending, kChain };

  // Opens or creates the journal and voids what it holds.
  bool Open();
  // Starts building a record at `base` from the fixed part `fixed`.
  void StartRecord(int64_t base, const uint8_t* fixed);
  // Writes back `regions` regions whose heads start at `at`.
  // (`kinds`: their heads name their kinds of write, see journal_record.h).
  // `slots` the old header's slot count.
  bool ApplyRegions(SlotFile& data, int64_t at, uint32_t regions, bool kinds, int64_t slots);
  // Undoes the shift by one place of region `g`, whose saved items are at
  // `items`, from where it stopped.
  bool UndoShift(SlotFile& data, const journal_record::Region& g, int64_t items, int64_t slots);
  // Before the undo of a single record that names a shift instead of saving
  // it: seals and syncs, after it, a successor that saves every such run in
  // full (its entries as they were before the shift, computed from where it
  // stopped) and copies the other regions, so that an undo cut short, by a
  // death or a power cut, finds a record that fits whatever it left.
  // *successor gets the successor's regions; false when it could not be
  // written (nothing of the data file is changed then, but in flight the
  // entry the shift was writing, which may hold anything, is put back first).
  bool SaveRunsInFull(SlotFile& data, const journal_record::Found& found,
                      journal_record::Found::Part* successor);
  // The entries of the shift named in region `g` as they were before it.
  bool SaveRunInFull(SlotFile& data, const journal_record::Region& g, int64_t items, int64_t slots);
  // Copies `n` bytes of the journal at `from` into the record being built.
  bool CopyIntoRecord(int64_t from, int64_t n);
  // Writes the checksum (chained to `chained`) and the fixed part of the
  // record being built, and syncs the journal when `sync`.
  bool WriteSeal(uint64_t chained, bool sync, uint64_t* sum);

  // Room for n more bytes of the record (at most a piece), written out when
  // the piece is full; null when that write failed.
  uint8_t* Room(size_t n);
  bool Append(const void* p, size_t n);
  bool Flush();
  bool AddRegion(int64_t offset, int64_t stride, uint32_t item, uint32_t count,
                 journal_record::Write kind = journal_record::Write::kAny);
  // Records `count` items of `item` bytes, one per slot from `offset` on, as
  // one region, and what `writes` needs checked.
  bool SaveStrided(SlotFile& data, int64_t offset, size_t item, int64_t count,
                   const Writes& writes);
  bool Void();
  // Holds the record in the journal against the data file and applies it:
  // `in_flight`, the record this object sealed, rolled back as it stands;
  // otherwise one found at open, applied only to the state it names.
  enum class Applied { kNoRecord, kDone, kFailed };
  Applied Apply(SlotFile& data, bool in_flight);

  Folder* folder_;
  std::string name_;
  std::unique_ptr<File> file_;  // null until opened or created
  bool foreign_ = false;        // the name holds something we never touch
  bool out_of_memory_ = false;  // see out_of_memory
  bool durable_ = false;
  bool name_synced_ = false;  // the folder was synced since the journal was opened
  // RecoverAsFarAsItGoes: where the shifts that cannot be undone go.
  std::vector<journal_record::Region>* left_ = nullptr;
  State state_ = State::kIdle;

  // The record being built.
  std::vector<uint8_t> fixed_;  // the fixed part, written at offset 0 last
  // Body bytes not yet written (one piece); once sealed, the piece through
  // which a rollback or a recovery reads the record, so that none allocates.
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  int64_t written_ = 0;  // body bytes written so far, after the fixed part
  Hasher hash_;
  uint32_t regions_ = 0;
  int64_t old_length_ = 0;
  int64_t cut_length_ = -1;
  int64_t base_ = 0;            // where the record being built starts
  int64_t shift_written_ = -1;  // see ShiftWritten; -1: found in the file

  // A transaction's chain.
  bool chain_ = false;
  std::vector<uint8_t> chain_fixed_;  // the fixed part every record starts from
  int64_t chain_end_ = 0;             // where the next record goes
  uint64_t chain_sum_ = 0;            // the last sealed record's checksum
  struct Segment {
    int64_t base;
    uint64_t chained;
  };
  std::vector<Segment> segments_;  // the sealed records
};

}  // namespace tolvex
