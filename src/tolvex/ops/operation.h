// The one owner of the journal protocol: every structural operation (an
// insertion, a deletion, a compaction, a sort, an append of many records) is
// an Operation, and reads the same way: save what it will overwrite, start,
// write, commit.
//
// Guarantees: nothing reaches the data file before Start has sealed a journal
// record of every byte saved and of the file's header and length (or, for an
// append into new slots, StartAppend has found that none is needed); a failure
// at any point (Fail, Abort, or leaving the scope without Commit) rolls back
// what was written, so the file is byte for byte as before, length included,
// and puts back the object's counts and current position, so they agree with
// the header on disk. Commit writes the header last and makes the cut after
// it, so a failure before the header leaves the old file and one after it
// the new one. In durable mode Commit syncs the data before the header and
// the header before the record is given up (the record itself was synced at
// Start), so a power cut at any instant leaves the old file or the new one.
//
// In durable mode outside a transaction, a change whose writes are all told
// before it starts (the bytes it puts, the shifts it makes, the header it
// writes last), or that only appends past the old length, goes through the
// redo log instead (journal/redo_log.h): the saves are held in memory, Start
// appends the change's record to the log and syncs it, the writes follow in
// place, and Commit writes the header, syncing nothing; an append of many
// slots syncs them, then its record. Any other change (a sort, a compaction,
// an append into freed slots) checkpoints the log and takes the journal.
//
// Inside a transaction (Tolvex::Begin) the same operation is one call of
// it: it saves only what the transaction's chain does not hold yet, as the
// chain's next record (none when there is nothing new), leaves the header
// to the transaction's commit (the counts change in memory only) and defers
// a compaction's cut to it; its failure undoes its own writes alone (see
// transaction.h), and when even that cannot be made, the transaction is
// rolled back whole and refuses every change until it ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "journal/journal.h"
#include "ops/engine_state.h"
#include "ops/transaction.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"

namespace tolvex {

class Operation {
 public:
  // Checks that a file is in use (code 5), then that no earlier operation is
  // left to undo, that the file still holds every slot its header counts and
  // that no transaction failed beyond repair (code 8); remembers the header
  // and the current position. status() is 0 when the operation may go on,
  // else 1 with the code set.
  explicit Operation(const EngineState& st);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  int status() const { return status_; }
  // The data file to read: its write calls are the scopes' own (SlotFile),
  // so every write goes through the calls below.
  SlotFile& file() { return *st_.file; }

  // Record what the operation is about to overwrite. False on a failure
  // (then Abort). Items past the old length are not recorded: restoring
  // the length removes them. The header is saved by Start. `writes` names
  // what the operation writes over them, so that recovery can tell the file
  // it left from one that changed since (see Journal::Writes); inside a
  // transaction it is not needed.
  bool SaveEntries(int64_t first, int64_t count, const Journal::Writes& writes = {});
  // The data of slots first .. first + count - 1.
  bool SaveData(int64_t first, int64_t count, const Journal::Writes& writes = {});
  // Saves entries first .. last, which the operation moves by one place
  // (`delta` 1 or -1) and then writes `edge` at the end the shift moves
  // away from. In the default mode outside a transaction, where only the
  // death of the process is guarded against and a shift cut short leaves
  // every entry in the file, one place off where it had reached, the
  // journal names the shift instead of saving the entries (Journal::
  // SaveShift); in durable mode a power cut may keep any subset of the
  // pages the shift wrote, which no scan of the file can undo, so the
  // entries are saved, as inside a transaction. Entries past the old length
  // are never saved.
  bool SaveShift(int64_t first, int64_t last, int delta, const uint8_t* edge);
  // Inside a transaction, keeps the entries first .. first + count - 1 as
  // they are, in memory, so that many writes to them (a sort's exchanges)
  // cost no undo of their own; outside one, nothing.
  bool KeepEntries(int64_t first, int64_t count);
  // Seals the record. `commit` is the header Commit will write (null for an
  // operation that leaves the header alone), `cut_length` the length Commit
  // cuts the file to after it (-1 for none). From here the file may change.
  bool Start(const Header* commit, int64_t cut_length = -1);
  // Starts, without a journal record, an operation that writes only past the
  // file's end and then changes the header's counts to these, nothing else:
  // until the counts land (in one store, see SlotFile::WriteCounts) the new
  // slots lie past the ones the header counts, and the next open cuts them
  // off, so a death at any instant leaves the old file or the new one. False
  // (nothing started, nothing saved) where that does not hold here: durable
  // use, whose power cuts need the journal's syncs, a record still owed, or
  // slots that would lie inside the old length (after a transaction's
  // compaction); the operation then saves and starts as any other.
  bool StartAppend(int32_t registros, int32_t total);
  // Starts, without a journal record, an overwrite of one record in the
  // default mode outside a transaction: the one case the engine leaves
  // unjournaled (a death in the middle can tear that record). False in
  // durable use or inside a transaction, where the record is saved first.
  bool StartOverwrite();
  // Starts, without a journal record, a call inside a transaction that
  // writes nothing to the file (a deletion in the transaction's index in
  // memory, order_io.h) and leaves `commit` as the counts: the file stays as
  // it was, so a death needs nothing of it. In the default mode the chain's
  // first record is then the index's write-back; in durable use, while no
  // chain has begun, the commit can go through the redo log as one record
  // (ops/logged_commit.h). False outside a transaction or once something
  // was saved: then Start.
  bool StartUnwritten(const Header& commit);

  // The writes of a started operation.
  bool WriteEntry(int64_t k, const BTree& e);
  bool WriteData(int64_t slot, const void* buf);
  // The writes of a transaction's index in memory going back to the file
  // (order_io.h): entries first .. first + count - 1 from `entries` (5 bytes
  // each), and the file's entries from .. from + count - 1 moved to `to` on
  // (SlotFile::MoveEntries), where they differ from the file's. They keep no
  // undo of their own: the entries they write were kept whole (KeepEntries)
  // or go back with the whole transaction.
  bool WriteFromOrder(int64_t first, int64_t count, const uint8_t* entries) {
    CheckSaved(true, first, count);
    return file().WriteChangedEntries(first, count, entries);
  }
  bool MoveFromOrder(int64_t from, int64_t to, int64_t count) {
    CheckSaved(true, to, count);
    return file().MoveEntries(from, to, count);
  }
  // See SlotFile::ShiftEntries.
  bool ShiftEntries(int64_t first, int64_t count, int delta);
  // Makes room for new slots up to `length` bytes (never shorter; see
  // RoomFile::GrowFor).
  bool Grow(int64_t length);
  // Gives back the room grown ahead past the slots, nothing else (see
  // RoomFile::DropRoom): what a compaction with no free slot does.
  bool DropRoom() { return file().DropRoom(); }

  // Fails with `code`: rolls back what was written and puts back the counts
  // and the position. Returns 1, the failure status.
  int Fail(int code);
  // A transfer failed: Fail(kTolvexIoError); Fail(kTolvexNoMemory) when the journal, or this
  // operation's own bookkeeping, could not be had for want of memory.
  int Abort() {
    return Fail(no_memory_ || undo_.out_of_memory() ||
                        (journal_ != nullptr && journal_->out_of_memory())
                    ? kTolvexNoMemory
                    : kTolvexIoError);
  }
  // Writes the commit header (it becomes the object's), makes the cut and
  // ends the record; 0. A failed header write aborts; a failed cut fails with
  // code 8 but keeps the new state, which the header on disk already has.
  int Commit();
  // Ends an operation that found nothing to do before it started: 0, and
  // nothing was written.
  int Skip();

 private:
  // Begins the operation's record where it has not begun (on the first
  // save): true once it is being built.
  bool BeginRecord();
  // Fail's way back for an operation started by StartAppend.
  void UndoAppend();
  // Fail's way back inside a transaction: this call's writes alone, else
  // the whole transaction.
  void UndoCall();
  // Inside a transaction: keeps the undo of a write of `n` bytes at
  // `offset`, inside the call's starting length, that neither this call's
  // own record nor its kept entries give back.
  bool Undoable(int64_t offset, size_t n);
  // How many entries lie wholly inside `length` bytes (or, `begun`, start
  // inside), and how many records of data start inside.
  int64_t EntriesIn(int64_t length, bool begun) const;
  int64_t DataIn(int64_t length) const;
  // Built with TOLVEX_CHECK_SAVES (the test and fuzz builds): aborts unless
  // `count` items of a kind from `first` on lie inside what is saved (by this
  // operation, or its transaction) or past the old length, so every kill,
  // power-cut and fuzz test also proves each operation's save-set.
  void CheckSaved(bool entries, int64_t first, int64_t count) const;
  // The saves a change that may go through the redo log has asked for, held
  // until Start knows whether it does.
  struct HeldSave {
    enum class What { kEntries, kData, kShift } what;
    int64_t first, count;  // kShift: first .. first + count - 1
    int delta;
    const uint8_t* edge;
    Journal::Writes writes;
  };
  enum class Logged { kYes, kFailed, kNo };
  bool Hold(HeldSave h);
  // Start through the redo log, where the change can take it.
  Logged StartLogged(const Header* commit, int64_t cut_length);
  // Appends the change's record to the log (RedoLog::Append).
  bool AppendToLog(bool data_synced);
  // Commit of a change started through the log.
  int CommitLogged();
  // Where a held save lies wholly past the old length.
  bool PastOldLength(const HeldSave& h) const;
  // Built with TOLVEX_CHECK_SAVES: aborts unless the file holds what the
  // change's record says it wrote.
  void CheckLogged();
  // Saves the parts of [first, end) of one kind that the transaction holds
  // not yet.
  bool SaveNew(Runs& held, Runs& here, int64_t first, int64_t end, bool entries);

  enum class State {
    kChecked,   // may go on; nothing written
    kStarted,   // writing, with its record (or none needed: appended)
    kFinished,  // committed, skipped or failed
  };

  EngineState st_;
  SlotFile::WriteScope scope_;
  Journal* journal_ = nullptr;
  Transaction* tx_ = nullptr;  // the transaction the call belongs to, if any
  State state_ = State::kChecked;
  bool begun_ = false;        // a record (or a chain's next record) is being built
  bool appended_ = false;     // started by StartAppend: no record
  bool unjournaled_ = false;  // started by StartOverwrite: no record, nothing to undo
  bool sealed_ = false;       // inside a transaction: this call sealed a record
  Header saved_;  // copied at construction (not zero-filled first: that costs an append's time)
  int32_t saved_actual_ = 0;
  int64_t length_ = 0;
  Header commit_;  // meaningful once has_commit_
  bool has_commit_ = false;
  int64_t cut_length_ = -1;
  bool counts_tried_ = false;
  int32_t commit_registros_ = 0;  // the counts StartAppend's Commit writes
  int32_t commit_total_ = 0;
  int status_ = 0;
  bool no_memory_ = false;  // what failed was memory the operation asked for
  // Inside a transaction: what this call saved, what it keeps in memory and
  // its undo.
  Runs entries_here_, data_here_;
  int64_t kept_first_ = 0, kept_end_ = 0;
  // A shift named, not saved (SaveShift): its entries, and how many of them
  // it has written whole, in the order it writes them.
  bool shift_named_ = false;
  int64_t shift_first_ = 0, shift_last_ = -1, shift_written_ = 0;
  bool undoing_ = false;    // inside a transaction: the call keeps its undo
  bool undo_lost_ = false;  // a shift broke off where nobody knows
  CallUndo undo_;
  // The redo log: saves held (see HeldSave), then the change's record and
  // what puts the file back should it fail in place.
  bool hold_ = false;
  std::vector<HeldSave> held_;
  bool logged_ = false;         // started through the log: its record is synced
  bool append_logged_ = false;  // an append of many slots: its record waits for Commit
  std::vector<std::vector<uint8_t>> put_bytes_;  // the record's bytes
  journal_record::LogRedo redo_;
  ChangeUndo change_undo_;
#ifdef TOLVEX_CHECK_SAVES
  Runs checked_entries_, checked_data_;  // saved by this operation outside a transaction
  bool unchecked_ = false;
#endif
};

// The short path of an overwrite on a mapped file, a light scope of its own:
// for EscribeReg in the default mode outside a transaction with no record of
// the journal pending (the case that writes its one record unjournaled). The
// long path's checks in its order (the entry, then the length, so that
// nothing is written while the file holds fewer bytes than its slots, with
// the sentinel placed as the long path places it), one copy into the
// mapping, the fault flag. kLongPath when the long path must take it, which
// makes every other refusal itself, nothing having been changed here.
class ShortOverwrite {
 public:
  enum Outcome {
    kWritten,   // the record is in the file
    kFault,     // a fault struck the store (code 8)
    kLongPath,  // nothing written: the long path takes it
  };
  static Outcome Write(SlotFile& f, const Header& h, const unsigned char* dato, int32_t pos) {
    SlotFile::WriteScope scope(&f);
    const int32_t size = h.SizeReg;
    BTree entry;
    if (EntryInView(f, pos, h.NRegistros, h.NRegTotal, size, &entry) != MappedRead::kDone ||
        !f.ViewHeld()) {
      return kLongPath;
    }
    int64_t length = 0;
    if (!f.Length(&length) || HeaderFaults(h, length) != kHeaderFits) return kLongPath;
    if (length == FileLength(h.NRegTotal, size)) f.PlaceSentinel(length);
    // Asking for the length may have given the view anew.
    uint8_t* data = f.WritableView(DataOffset(entry.pos, size), static_cast<size_t>(size));
    if (data == nullptr) return kLongPath;
    std::memcpy(data, dato, static_cast<size_t>(size));
    return f.ViewHeld() ? kWritten : kFault;
  }
};

}  // namespace tolvex
