// The structural check of a data file.
//
// The check reads the header once and the index entries in one sequential
// pass (a second pass only to name the first owner of a slot found twice).
// What it reads is bounded by the real file length, never by the counts.
#include "inspect/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "inspect/byte_file.h"
#include "inspect/entry_reader.h"
#include "store/past_slots.h"

namespace tolvex {

namespace {

// Progress is reported once per this many entries.
constexpr int64_t kProgressStep = 1 << 16;

// The collected findings, capped so a garbage file cannot fill memory.
class Findings {
 public:
  explicit Findings(CheckReport* r) : r_(r) {}
  // Returns the finding's index in the list, or -1 when it was only counted.
  int64_t Add(int64_t entry, std::string what) {
    if (r_->violations.size() >= kMaxListedViolations) {
      ++r_->unlisted;
      return -1;
    }
    r_->violations.push_back({entry, std::move(what)});
    return static_cast<int64_t>(r_->violations.size()) - 1;
  }
  // The same with the message made only when it is listed: a garbage file
  // of millions of faults costs a count for each, not a string.
  template <typename Message>
  int64_t Note(int64_t entry, const Message& what) {
    if (r_->violations.size() >= kMaxListedViolations) {
      ++r_->unlisted;
      return -1;
    }
    return Add(entry, what());
  }

 private:
  CheckReport* r_;
};

std::string Num(int64_t v) { return std::to_string(v); }

// The header rules; false when the record size or slot count is too broken
// for the entries to be located at all.
bool CheckHeader(const Header& h, Findings& f) {
  if (h.VerHi != kFormatVerHi) {
    f.Add(-1, "format version VerHi is " + Num(h.VerHi) + "; only " + Num(kFormatVerHi) +
                  " can be opened");
  }
  const unsigned faults = HeaderFaults(h);
  if (faults & kRecordSizeOutOfRange) {
    f.Add(-1, "SizeReg is " + Num(h.SizeReg) + ", outside 1 to " + Num(kMaxRecordSize));
  }
  if (faults & kSlotCountNegative) {
    f.Add(-1, "NRegTotal is " + Num(h.NRegTotal) + ", below 0");
  }
  if (faults & kLiveCountNegative) f.Add(-1, "NRegistros is " + Num(h.NRegistros) + ", below 0");
  if (faults & kLiveCountAboveSlots) {
    f.Add(-1, "NRegistros " + Num(h.NRegistros) + " exceeds NRegTotal " + Num(h.NRegTotal));
  }
  return (faults & kSlotsUnlocated) == 0;
}

struct Duplicate {
  int64_t finding;  // index in the report's list
  int32_t slot;
};

}  // namespace

std::string CodeText(int8_t code) {
  const auto u = static_cast<unsigned char>(code);
  char buf[16];
  if (u >= 0x20 && u < 0x7F) {
    std::snprintf(buf, sizeof buf, "0x%02X '%c'", u, u);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", u);
  }
  return buf;
}

namespace {

// What lies past the slots or is missing of them, for a header whose slots
// can be located.
void CheckLength(File& file, bool in_use, CheckReport& r, Findings& f) {
  const Header& h = r.header;
  const int64_t t = h.NRegTotal;
  const int64_t expected = FileLength(t, h.SizeReg);
  const auto read = [&file](int64_t at, void* buf, size_t k) { return file.ReadAt(at, buf, k); };
  if (r.length > expected && (in_use || OursPastSlots(read, h, r.length))) {
    r.reserve = r.length - expected;
  } else if (r.length > expected) {
    r.notes.push_back(Num(r.length - expected) + " bytes past the " + Num(t) +
                      " slots the header counts (from offset " + Num(expected) +
                      ") are not room grown ahead nor an append cut short; they are left as "
                      "they are until an append writes over them");
  } else if (HeaderFaults(h, r.length) & kShorterThanSlots) {
    f.Add(-1, "the file is " + Num(r.length) + " bytes; the header promises " + Num(expected) +
                  " (" + Num(t) + " slots of " + Num(SlotSize(h.SizeReg)) +
                  " bytes after the header)");
  }
}

// The entries 0 .. entries - 1 in one pass: codes, and each naming one of
// the `slots` slots in the file, marked in `named`; a slot named twice is a
// finding whose text waits for its first owner (duplicates). False when a
// read failed.
bool ScanEntries(File& file, const CheckProgress& progress, int64_t entries, int64_t slots,
                 const Header& h, Findings& f, std::vector<bool>& named,
                 std::vector<Duplicate>& duplicates) {
  const int64_t t = h.NRegTotal;
  const int64_t n = std::clamp<int64_t>(h.NRegistros, 0, t);
  EntryReader reader(file, h.SizeReg, 0, entries);
  BTree e;
  for (int64_t k = 0; reader.Next(&e); ++k) {
    if (progress && k % kProgressStep == 0) progress(k, entries);
    const bool live = k < n;
    if (e.code != (live ? kLiveCode : kFreeCode)) {
      f.Note(k, [&] {
        return "code " + CodeText(e.code) + " in the " + (live ? "live" : "free") +
               " run, where entries are " + CodeText(live ? kLiveCode : kFreeCode);
      });
    }
    if (e.pos < 0 || e.pos >= t) {
      f.Note(k,
             [&] { return "pos " + Num(e.pos) + " names no slot; slots are 0 to " + Num(t - 1); });
    } else if (e.pos >= slots) {
      f.Note(k, [&] { return "pos " + Num(e.pos) + " names a slot past the end of the file"; });
    } else if (named[static_cast<size_t>(e.pos)]) {
      const int64_t at = f.Note(k, [] { return std::string(); });
      if (at >= 0) duplicates.push_back({at, e.pos});
    } else {
      named[static_cast<size_t>(e.pos)] = true;
    }
  }
  return !reader.failed();
}

// The first owner of each slot named twice, the earliest entry naming it,
// written into the findings; false when a read failed.
bool NameFirstOwners(File& file, int32_t size_reg, int64_t entries,
                     const std::vector<Duplicate>& duplicates, CheckReport& r) {
  std::unordered_map<int32_t, int64_t> first;
  for (const Duplicate& d : duplicates) first.emplace(d.slot, -1);
  EntryReader again(file, size_reg, 0, entries);
  BTree e;
  for (int64_t k = 0; again.Next(&e); ++k) {
    auto it = first.find(e.pos);
    if (it != first.end() && it->second < 0) it->second = k;
  }
  if (again.failed()) return false;
  for (const Duplicate& d : duplicates) {
    r.violations[static_cast<size_t>(d.finding)].what =
        "pos " + Num(d.slot) + " names the slot already named by entry " + Num(first[d.slot]);
  }
  return true;
}

}  // namespace

CheckReport CheckFile(File& file, const CheckProgress& progress, bool in_use) {
  CheckReport r;
  Findings f(&r);
  if (!file.Length(&r.length)) return r;
  if (r.length < kHeaderSize) {
    r.readable = true;
    f.Add(-1, "the file is " + Num(r.length) + " bytes, shorter than the " + Num(kHeaderSize) +
                  "-byte header");
    return r;
  }
  if (!ReadFileHeader(file, &r.header)) return r;
  r.readable = true;
  const Header& h = r.header;
  if (!CheckHeader(h, f)) return r;
  CheckLength(file, in_use, r, f);

  // Entries and data slots that really are in the file: the bitmap is sized
  // by them, never by the untrusted count alone.
  const int32_t s = h.SizeReg;
  const int64_t t = h.NRegTotal;
  const int64_t entries = std::min(t, EntriesPresent(r.length, s));
  const int64_t slots = std::min(t, (r.length - kHeaderSize) / SlotSize(s));
  if (entries < t) {
    f.Add(-1, "entries " + Num(entries) + " to " + Num(t - 1) + " lie past the end of the file");
  }
  std::vector<bool> named(static_cast<size_t>(slots), false);
  std::vector<Duplicate> duplicates;
  if (!ScanEntries(file, progress, entries, slots, h, f, named, duplicates) ||
      (!duplicates.empty() && !NameFirstOwners(file, s, entries, duplicates, r))) {
    r.readable = false;
    return r;
  }
  // With entries missing, a slot may be named by one that could not be read.
  if (entries == t) {
    for (int64_t p = 0; p < slots; ++p) {
      if (!named[static_cast<size_t>(p)]) {
        f.Note(-1, [&] { return "slot " + Num(p) + " is named by no entry"; });
      }
    }
  }
  if (progress) progress(entries, entries);
  return r;
}

CheckReport CheckBytes(std::span<const uint8_t> bytes) {
  ByteFile file(bytes);
  return CheckFile(file);
}

}  // namespace tolvex
