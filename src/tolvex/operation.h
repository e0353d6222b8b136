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
#pragma once

#include <cstdint>

#include "journal.h"
#include "slot_file.h"
#include "tolvex.h"

namespace tolvex {

class Operation {
 public:
  // Checks that a file is in use (code 5), then that no earlier operation is
  // left to undo and that the file still holds every slot its header counts
  // (code 8); remembers the header and the current position. status() is 0
  // when the operation may go on, else 1 with the code set.
  explicit Operation(Tolvex& db);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  int status() const { return status_; }
  SlotFile& file() { return *db_.file_; }
  // The file's length when the operation began.
  int64_t length() const { return length_; }

  // Record what the operation is about to overwrite. False on a failure
  // (then Abort).
  bool SaveEntries(int64_t first, int64_t count);
  // The data of slots first .. first + count - 1.
  bool SaveData(int64_t first, int64_t count);
  bool SaveBytes(int64_t offset, int64_t n);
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
  // use, whose power cuts need the journal's syncs, or a record still owed;
  // the operation then saves and starts as any other.
  bool StartAppend(int32_t registros, int32_t total);
  // Fails with `code`: rolls back what was written and puts back the counts
  // and the position. Returns 1, the failure status.
  int Fail(int code);
  // A transfer failed: Fail(8); Fail(7) when the journal could not be had
  // for want of memory.
  int Abort() { return Fail(journal_ != nullptr && journal_->out_of_memory() ? 7 : 8); }
  // Writes the commit header (it becomes the object's), makes the cut and
  // ends the record; 0. A failed header write aborts; a failed cut fails with
  // code 8 but keeps the new state, which the header on disk already has.
  int Commit();
  // Ends an operation that found nothing to do before it started: 0, and
  // nothing was written.
  int Skip();

 private:
  bool Begun();
  // Fail's way back for an operation started by StartAppend.
  void UndoAppend();

  Tolvex& db_;
  Journal* journal_ = nullptr;
  Header saved_;  // copied at construction (not zero-filled first: that costs an append's time)
  int32_t saved_actual_ = 0;
  int64_t length_ = 0;
  Header commit_;  // meaningful once has_commit_
  bool has_commit_ = false;
  bool begun_ = false;
  bool started_ = false;
  bool journaled_ = true;  // false once started by StartAppend
  bool counts_tried_ = false;
  int32_t commit_registros_ = 0;  // the counts StartAppend's Commit writes
  int32_t commit_total_ = 0;
  bool done_ = false;
  int status_ = 0;
};

}  // namespace tolvex
