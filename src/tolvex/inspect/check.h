// Read-only inspection of a data file: a sequential reader of its index
// entries and records, and a check of every structural rule the engine keeps
// (counts, entry codes, each slot named exactly once, a file at least as long
// as its slots; what lies past them is room grown ahead or a note).
//
// Nothing here writes, and nothing trusts the header: the counts decide what
// is read only after they have been held against the file's real length, so
// a garbage or huge header costs neither unbounded memory nor reads past the
// end. The check is linear in the slots the file really has, and the memory it
// takes is one bit per such slot plus a bounded list of findings.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/format.h"
#include "store/past_slots.h"
#include "tolvex/file.h"

namespace tolvex {

// A read-only File over bytes the caller keeps alive; writes fail.
class ByteFile final : public File {
 public:
  explicit ByteFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ReadAt(int64_t offset, void* buf, size_t n) override;
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool SetLength(int64_t) override { return false; }
  bool Sync() override { return true; }
  bool Length(int64_t* length) override;

 private:
  std::span<const uint8_t> bytes_;
};

bool ReadFileHeader(File& file, Header* h);
// The SizeReg bytes of data slot `slot`.
bool ReadRecord(File& file, int32_t size_reg, int64_t slot, uint8_t* out);

// Index entries first .. end - 1 in order, read a buffer of whole slots at a
// time so a scan costs few transfers whatever the record size.
class EntryReader {
 public:
  EntryReader(File& file, int32_t size_reg, int64_t first, int64_t end);
  // The next entry; false at `end` or when a read fails (then failed()).
  bool Next(BTree* e);
  // Index of the entry the next call gives.
  int64_t index() const { return next_; }
  bool failed() const { return failed_; }

 private:
  File& file_;
  int64_t slot_size_;
  int64_t next_;
  int64_t end_;
  int64_t per_read_;
  std::vector<uint8_t> buf_;
  int64_t buf_first_ = 0;
  int64_t buf_count_ = 0;
  bool failed_ = false;
};

// One broken rule: the index entry it concerns, or -1 for the file as a whole.
struct Violation {
  int64_t entry;
  std::string what;
};

inline constexpr size_t kMaxListedViolations = 1000;

struct CheckReport {
  // False when the file's length or bytes could not be read; then the other
  // fields say nothing about the file. A file too short for a header is
  // readable and damaged.
  bool readable = false;
  Header header{};     // as stored, zero when the file is shorter than a header
  int64_t length = 0;  // the file's real length in bytes
  // Bytes past the slots that are the engine's own (OursPastSlots: room
  // grown ahead, an append that died), or anything while an object holds
  // the file (an append may be running).
  int64_t reserve = 0;
  // What is worth knowing and is not damage: bytes past the slots that are
  // not room (a slot count too low, another program's bytes), left alone by
  // the engine until an append writes over them.
  std::vector<std::string> notes;
  // Header findings first, then entries in index order, then unnamed slots;
  // at most kMaxListedViolations, the rest counted in `unlisted`.
  std::vector<Violation> violations;
  int64_t unlisted = 0;

  bool sound() const { return readable && violations.empty(); }
};

// Called now and then with the work done so far out of the total.
using CheckProgress = std::function<void(int64_t done, int64_t total)>;

// Bytes past the header's slots are never a fault: the engine's own
// (OursPastSlots), which the next open cuts, are `reserve`, anything else a
// note. With
// `in_use` (HeldOpen, lock_probe.h) all of them count as room: an append may be under way.
CheckReport CheckFile(File& file, const CheckProgress& progress = {}, bool in_use = false);
CheckReport CheckBytes(std::span<const uint8_t> bytes);

// Index entries whose 5 bytes lie wholly inside a file of `length` bytes.
int64_t EntriesPresent(int64_t length, int32_t size_reg);

// "0x2A '*'": a code byte as a reader of a report wants to see it.
std::string CodeText(int8_t code);

}  // namespace tolvex
