// Read-only inspection of a data file: a check of every structural rule the
// engine keeps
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
#include "tolvex/file.h"

namespace tolvex {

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

// "0x2A '*'": a code byte as a reader of a report wants to see it.
std::string CodeText(int8_t code);

}  // namespace tolvex
