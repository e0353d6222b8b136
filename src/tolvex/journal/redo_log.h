// The redo log kept beside a data file in durable use ("<data file>-redo"):
// what makes a single change durable at one sync. A change appends a record
// of what it writes (the bytes it puts, the shifts of entries it makes, the
// header it writes last) and syncs the log once; the data file is written in
// place after that and synced only at a checkpoint, which then empties the
// log. Since the kernel may write back any page of the data file at any
// time, the entries a shift moves are saved as they were at the log's head
// (an image) the first time a shift since the head moves them: replay puts
// the images back, which gives the head's state for every entry a shift
// touched, and replays the records in order from there. The format, the
// order of writes and syncs and how a log is held against its file:
// doc/journal-format.md. The log is opened as the journal is: a regular file
// of one link, never through a symbolic link; anything else at its name is
// left alone, and the changes then take the rollback journal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/format.h"
#include "journal/journal_format.h"
#include "journal/redo_replay.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace tolvex {

std::string RedoLogName(const std::string& data_name);

// What puts the data file back where a change that went into the log failed
// in place: the bytes it overwrote outside the entries (the header among
// them) and the length it started from.
struct ChangeUndo {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> bytes;
  int64_t length = 0;
};

class RedoLog {
 public:
  // Past this many bytes of records since the head, the next change first
  // checkpoints. The images do not count: they hold at most every entry once.
  static constexpr int64_t kCheckpointBytes = int64_t{8} << 20;

  RedoLog(Folder* folder, std::string name) : folder_(folder), name_(std::move(name)) {}

  void set_durable(bool on) { durable_ = on; }
  // Whether a change may go through the log: nothing foreign at its name,
  // no undo owed.
  bool usable() const { return !name_.empty() && !foreign_ && !owed_; }
  // Whether the log holds anything the data file may not have on the disk.
  bool holds() const { return end_ > 0 || tail_dirty_; }
  bool owed() const { return owed_; }
  bool full() const { return redo_bytes_ >= kCheckpointBytes; }
  // The last Append failed for want of memory.
  bool out_of_memory() const { return out_of_memory_; }
  // The last Append failed at the log's sync, not for want of room: such a
  // failure is reported, never tried again.
  bool sync_failed() const { return sync_failed_; }

  // Appends `redo`, the record of a change to a data file that now has the
  // header `now` and `length` bytes, and syncs the log: first, where the log
  // is empty, its head (the data file synced before, unless a checkpoint
  // left it so), then an image of each entry a shift of `redo` moves that no
  // image holds yet and that lies in the file's part the log does not
  // rebuild. `data_synced`: the data file was just synced. The bytes a put
  // found are kept only inside the head's length, where they say which file
  // the log is for. False when that failed: the change is not in the log (a
  // record that may have reached the disk is overwritten by the next).
  bool Append(SlotFile& data, const Header& now, int64_t length,
              const journal_record::LogRedo& redo, bool data_synced);
  // Append, and where the log could not grow (a full disk, a limit on the
  // size of a file), a checkpoint and Append once more from an empty log.
  bool AppendOrCheckpoint(SlotFile& data, const Header& now, int64_t length,
                          const journal_record::LogRedo& redo, bool data_synced) {
    return Append(data, now, length, redo, data_synced) ||
           (!out_of_memory_ && !sync_failed_ && holds() && Checkpoint(data) &&
            Append(data, now, length, redo, data_synced));
  }
  // After Append, the change failed in place: the record goes from the log
  // and the file is put back as the log and `undo` have it. False when that
  // failed; it is then owed, and Settle makes it before anything else.
  bool Undo(SlotFile& data, ChangeUndo undo);
  bool Settle(SlotFile& data) { return !owed_ || Undo(data, std::move(owed_undo_)); }
  // The part of the file the log does not rebuild grows to `length`: bytes
  // a change synced in place before its record (an append of many slots).
  void Synced(int64_t length) { image_limit_ = std::max(image_limit_, length); }
  // The data file's writes since the last checkpoint are not known to be on
  // the disk (a change made without the log).
  void Dirty() { data_clean_ = false; }
  // Syncs the data file, then empties the log and syncs it. False when
  // either failed: the log is kept.
  bool Checkpoint(SlotFile& data);
  // At open: a log a dead writer left is held against the file and, where it
  // applies, replayed and checkpointed. False when it cannot be read or
  // replayed (the open fails and the log is kept); a log that is not ours,
  // or of another state of the file, is left as it is (the changes then go
  // through the journal). Throws std::bad_alloc before anything is touched.
  bool Recover(SlotFile& data);
  // What the last Recover found.
  LogVerdict found() const { return found_; }
  // At close, the data file synced: the log goes, unless `keep`.
  void Close(bool keep);

 private:
  // The data file as the replay reads and writes it.
  static ReplayTarget DataTarget(SlotFile& data);
  bool Open();
  // Reads the log's first `n` bytes.
  bool ReadLog(int64_t n, std::vector<uint8_t>* bytes);
  // Saves, in `out`, entries first .. last that need an image.
  bool AddImages(SlotFile& data, int64_t first, int64_t last, journal_record::LogEncoder& out,
                 std::vector<std::pair<int64_t, int64_t>>* taken);

  Folder* folder_;
  std::string name_;
  std::unique_ptr<File> file_;
  bool durable_ = false;
  bool foreign_ = false;
  bool name_synced_ = false;
  bool data_clean_ = false;  // the data file is on the disk as the log's next head would say
  bool owed_ = false;
  bool out_of_memory_ = false;
  bool sync_failed_ = false;
  ChangeUndo owed_undo_;
  LogVerdict found_ = LogVerdict::kNothing;

  int64_t end_ = 0;          // where the whole records end; 0: the log is empty
  bool tail_dirty_ = false;  // an append that failed may have left a whole record past end_
  uint64_t last_sum_ = 0;    // the checksum of the record before end_
  int64_t redo_start_ = 0;   // where the last change's record begins
  uint64_t redo_chain_ = 0;  // the checksum it was chained to
  int64_t redo_bytes_ = 0;   // bytes of records since the head
  int32_t size_reg_ = 0;
  int64_t head_length_ = 0;            // the file's length the head names
  int64_t image_limit_ = 0;            // below it, entries get images before a shift
  std::map<int64_t, int64_t> imaged_;  // runs of entries imaged: first -> end
};

}  // namespace tolvex
