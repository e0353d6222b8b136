// The rollback journal kept beside a data file ("<data file>-journal"): the
// writer of its records and the rollback that applies them.
//
// Before a structural operation writes anything to the data file (an append
// into new slots excepted, which overwrites nothing: see Operation), it
// records here the header and length the file has and the bytes it is about
// to overwrite, streamed out in bounded memory and sealed last; a completed
// operation voids its record, and the next open puts back what a death cut
// short. The journal is opened only as a regular file of one link, never
// through a symbolic link; something else at its name is left alone.
// The record's format, the order of the writes and syncs, and which file a
// record is applied to: doc/journal-format.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/format.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "journal/redo_log.h"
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
  // The journal `name` in `folder`, which must outlive it, and beside it the
  // redo log `log_name` of durable use (redo_log.h; none without a name).
  // Nothing is opened or created yet.
  Journal(Folder* folder, std::string name, std::string log_name = {})
      : folder_(folder), name_(std::move(name)), redo_(folder, std::move(log_name)) {}

  // The redo log. It and the journal never both hold something for one
  // state of the file: a change that takes the journal checkpoints the log
  // first, and the log starts again only from a state the journal is done
  // with.
  RedoLog& redo() { return redo_; }

  // At open: applies a record left by a process that died (see above) and
  // voids it, then replays what the redo log holds (RedoLog::Recover). False when a journal is
  // there but cannot be read or applied: the open must fail rather than go on without it. Throws
  // std::bad_alloc, before anything is touched, when memory cannot be had.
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
  // and was `old_length` bytes long when it began (see journal_reader.h):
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
  bool CompleteAfterHeader(SlotFile& data);
  // Ends the record of an operation that leaves the header alone: voiding it
  // is what makes the operation complete. False when that failed.
  bool CompleteByVoiding() { return VoidRecord(); }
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
  bool out_of_memory() const { return out_of_memory_ || redo_.out_of_memory(); }
  // True while a rollback is owed.
  bool stuck() const { return state_ == State::kStuck; }
  // True while the record, or the redo log, holds something recovery needs.
  bool needed() const { return RecordNeeded() || redo_.holds(); }
  // At close: removes the journal unless `keep` or it is still needed.
  void Close(bool keep);
  // Durable mode on or off (see above).
  void set_durable(bool on) {
    durable_ = on;
    redo_.set_durable(on);
    if (file_ != nullptr) file_->SetWriteThrough(on);
  }

 private:
  // kChain: a transaction's records are sealed and the next may follow.
  enum class State { kIdle, kBuilding, kSealed, kStuck, kCutPending, kChain };

  // The rollback journal's part of Recover.
  bool RecoverRecord(SlotFile& data);
  bool RecordNeeded() const {
    return state_ != State::kIdle && (state_ != State::kBuilding || chain_);
  }
  // Opens or creates the journal and voids what it holds.
  bool Open();
  // Starts building a record at `base` from the fixed part `fixed`.
  void StartRecord(int64_t base, const uint8_t* fixed);
  // Puts back one region's saved items.
  bool ApplyRegion(SlotFile& data, const journal_record::Placed& p);
  // Before the undo of a single record that names a shift instead of saving
  // it: seals and syncs, after it, a successor that saves every such run in
  // full (its entries as they were before the shift, computed from where it
  // stopped) and copies the other regions, so that an undo cut short, by a
  // death or a power cut, finds a record that fits whatever it left; the
  // plan's regions become the successor's. False when it could not be
  // written (nothing of the data file is changed then, but in flight the
  // entry the shift was writing, which may hold anything, is put back first).
  bool SaveRunsInFull(SlotFile& data, journal_record::Plan* plan, bool in_flight);
  // The entries of a shift named as they were before it.
  bool SaveRunInFull(SlotFile& data, const journal_record::Placed& shift, bool in_flight);
  bool AddRegion(int64_t offset, int64_t stride, uint32_t item, uint32_t count,
                 journal_record::Write kind = journal_record::Write::kAny);
  // Records `count` items of `item` bytes, one per slot from `offset` on, as
  // one region, and what `writes` needs checked.
  bool SaveStrided(SlotFile& data, int64_t offset, size_t item, int64_t count,
                   const Writes& writes);
  bool VoidRecord();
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

  // The record being built, and the piece a rollback or a recovery reads
  // the record through.
  RecordWriter writer_;
  int64_t old_length_ = 0;
  int64_t cut_length_ = -1;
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

  RedoLog redo_;
};

}  // namespace tolvex
