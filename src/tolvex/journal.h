// The rollback journal kept beside a data file ("<data file>-journal").
//
// Before a structural operation writes anything to the data file, it records
// here the bytes it is about to overwrite (entries, a record's slot, the
// header, a tail it will cut) and the file's old length, checksummed, and
// hands the record to the operating system in one write. If the process dies
// part-way, the next open finds the record and puts those bytes and that
// length back, so the data file is exactly as it was before the operation.
//
// When is a record finished with? An operation that rewrites the header names
// the header it will write as its commit mark: the header is always its last
// write, so once the data file's header equals the mark the operation is
// complete, and recovery only finishes a cut that had not been made yet. An
// operation that leaves the header alone (sorting) voids the record itself
// when it is done. A record that is torn or fails its checksum was never
// complete, so the data file had not been touched yet: it is ignored.
//
// Not promised: survival of a power loss or a kernel crash. Nothing is synced
// per operation; what is promised is that the death of the process at any
// instant loses nothing that the last completed operation left.
//
// Record layout (little-endian): magic "TVXJRN01", total length (8), old
// length (8), new length (8, -1 for none), commit mark present (1), the mark
// (245), region count (4), then per region offset (8), stride (8), item
// length (4), item count (4) and the items' bytes; last an 8-byte checksum of
// everything before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "slot_file.h"
#include "tolvex.h"

namespace tolvex {

std::string JournalPath(const std::string& data_path);

class Journal {
 public:
  explicit Journal(std::unique_ptr<File> file) : file_(std::move(file)) {}

  // Starts the record of one operation on a data file now `old_length` long.
  void Begin(int64_t old_length);
  // Records the bytes of [offset, offset + n) as they are now; whatever lies
  // past the old length is not recorded (restoring the length removes it).
  bool SaveBytes(SlotFile& data, int64_t offset, int64_t n);
  // Records entries first .. first + count - 1.
  bool SaveEntries(SlotFile& data, int64_t first, int64_t count);
  // The header the operation will write last, and the length it leaves.
  void CommitMark(const Header& h, int64_t new_length);
  // Hands the record to the operating system; the data file may then change.
  bool Write();
  // Declares the operation finished without a commit mark.
  bool Void();
  // Puts the data file back as the record has it (after an operation failed
  // part-way) and voids the record; false when the data file refused.
  bool RollBack(SlotFile& data);
  // True while a written record has been neither completed nor rolled back.
  bool pending() const { return pending_; }
  // True when a rollback was needed and failed: the data file is half-changed
  // until a later RollBack succeeds.
  bool stuck() const { return stuck_; }
  // The operation finished: the record is no longer needed.
  void Complete();

  enum class Recovery { kNone, kRolledBack, kCompleted, kFailed };
  // At open: looks for a record left by a process that died and applies it.
  Recovery Recover(SlotFile& data);

 private:
  // Applies a parsed record to the data file.
  bool Apply(const std::vector<uint8_t>& rec, SlotFile& data, bool* completed);

  std::unique_ptr<File> file_;
  std::vector<uint8_t> rec_;  // the record being built, as it goes to the file
  int64_t old_length_ = 0;
  uint32_t regions_ = 0;
  bool pending_ = false;
  bool stuck_ = false;
};

}  // namespace tolvex
