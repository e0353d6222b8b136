// The sound reading and the salvage of a data file's records.
#include "records.h"

#include <algorithm>
#include <charconv>

#include "format/format.h"
#include "inspect/check.h"

namespace tolvex_cli {
namespace {

constexpr int64_t kNotesShown = 100;

// The notes of a salvage, capped so a garbage file cannot flood stderr.
class Notes {
 public:
  explicit Notes(std::ostream& out) : out_(out) {}
  ~Notes() {
    if (count_ > kNotesShown) out_ << "salvage: ... and " << count_ - kNotesShown << " more\n";
  }
  int64_t count() const { return count_; }
  void Add(const std::string& line) {
    if (++count_ <= kNotesShown) out_ << "salvage: " << line << "\n";
  }

 private:
  std::ostream& out_;
  int64_t count_ = 0;
};

// Declared ahead because Salvage below calls it before its body appears.
SalvageResult SalvageWith(tolvex::File& file, const Header& h, int32_t size_reg, bool deleted,
                          const Visit& visit, Notes& notes);

// What the header's counts tell of the slots no usable entry names: with
// NRegistros live records and the rest free, live entries seen to name
// `named` slots leave at most NRegistros - named of them live, and free
// entries seen leave at most the rest free. When one bound is 0 they are all
// told (deleted, or live: only when every entry the header counts was read,
// so no free entry was cut off); else they cannot be told apart and
// stay unnamed. A header whose counts contradict each other tells nothing,
// and nor do they when a live entry and a free one name the same slot (one
// of them is wrong).
struct UnnamedVerdict {
  State state = State::kUnnamed;
  std::string note;
};

UnnamedVerdict TellUnnamed(const Header& h, const std::vector<bool>& named,
                           const std::vector<bool>& freed, int64_t entries_read) {
  int64_t live = 0, free_seen = 0, unnamed = 0, both = 0;
  for (size_t p = 0; p < named.size(); ++p) {
    live += named[p];
    free_seen += !named[p] && freed[p];
    unnamed += !named[p] && !freed[p];
    both += named[p] && freed[p];
  }
  UnnamedVerdict v;
  if (unnamed == 0) return v;
  const std::string these = unnamed == 1 ? "this unnamed record"
                                         : "these " + std::to_string(unnamed) + " unnamed records";
  if (h.NRegistros < 0 || h.NRegistros > h.NRegTotal || live > h.NRegistros) {
    v.note = std::to_string(unnamed) + (unnamed == 1 ? " slot" : " slots") +
             " named by no usable entry, given as unnamed";
    return v;
  }
  const int64_t most_live = h.NRegistros - live;
  const int64_t free_slots = int64_t{h.NRegTotal} - h.NRegistros;
  const int64_t most_free = free_slots - free_seen;
  const std::string seen = std::to_string(live) + (live == 1 ? " live entry" : " live entries") +
                           " seen, the header counts " + std::to_string(h.NRegistros);
  if (both > 0) {
    // A live entry and a free one name the same slot: one of them is wrong,
    // and the counts bound nothing.
    v.note = seen + ", but " + std::to_string(both) +
             (both == 1 ? " of them names a slot a free entry names"
                        : " of them name slots free entries name") +
             " too: " + these + " cannot be told live or deleted";
  } else if (most_live == 0) {
    v.state = State::kDeleted;
    v.note = seen + ": " +
             (unnamed == 1 ? "this unnamed record was not live" : "none of " + these + " was live");
  } else if (most_free <= 0 && h.NRegTotal <= entries_read) {
    v.state = State::kLive;
    v.note = seen + " and " + std::to_string(free_slots) +
             " free slots, all named by free entries: " +
             (unnamed == 1 ? "this unnamed record was" : "all of " + these + " were") +
             " live; given as live";
  } else if (most_live < unnamed) {
    v.note = seen + ": at most " + std::to_string(most_live) + " of " + these + " was live";
  } else {
    v.note = seen + ": " +
             (unnamed == 1 ? "this unnamed record may have been live"
                           : "any of " + these + " may have been live");
  }
  return v;
}

}  // namespace

const char* StateName(State s) {
  switch (s) {
    case State::kLive:
      return "live";
    case State::kDeleted:
      return "deleted";
    case State::kUnnamed:
      return "unnamed";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

bool ReadSound(tolvex::File& file, const Header& h, bool deleted, const Visit& visit,
               std::string* error) {
  tolvex::SlotWindow entries(file, h.SizeReg, h.NRegTotal);
  tolvex::SlotWindow records(file, h.SizeReg, h.NRegTotal);
  const int64_t end = deleted ? h.NRegTotal : h.NRegistros;
  for (int64_t k = 0; k < end; ++k) {
    const uint8_t* slot = entries.Slot(k);
    const BTree e = slot ? tolvex::DecodeEntry(slot) : BTree{};
    const uint8_t* rec = slot ? records.Slot(e.pos) : nullptr;
    if (rec == nullptr) {
      *error = "read failed at entry " + std::to_string(k);
      return false;
    }
    const bool live = k < h.NRegistros;
    const Mark m{live ? State::kLive : State::kDeleted, live ? k : -1, e.pos};
    if (!visit(m, rec + tolvex::kEntrySize)) return true;
  }
  return true;
}

SalvageResult Salvage(tolvex::File& file, const Header& h, int32_t size_reg, bool deleted,
                      const Visit& visit, std::ostream& notes_out) {
  SalvageResult r;
  // Notes lives until this function returns, so its closing count comes after every other note.
  // The count includes lines that were not printed: 130 notes print 100 lines and "... and 30
  // more", and faults is 130.
  Notes notes(notes_out);
  r = SalvageWith(file, h, size_reg, deleted, visit, notes);
  r.faults = notes.count();
  return r;
}

bool ParseRecordSize(const std::string& value, int32_t* size, std::string* error) {
  int32_t v = 0;
  const char* end = value.data() + value.size();
  const auto [p, ec] = std::from_chars(value.data(), end, v);
  if (ec != std::errc() || p != end || v < 1 || v > tolvex::kMaxRecordSize) {
    *error = "--record-size needs a number of bytes from 1 to " +
             std::to_string(tolvex::kMaxRecordSize) + ", not '" + value + "'";
    return false;
  }
  *size = v;
  return true;
}

namespace {

SalvageResult SalvageWith(tolvex::File& file, const Header& h, int32_t size_reg, bool deleted,
                          const Visit& visit, Notes& notes) {
  SalvageResult r;
  int64_t length = 0;
  if (!file.Length(&length)) {
    r.read_failed = true;
    return r;
  }
  const int64_t slot_size = tolvex::SlotSize(size_reg);
  const int64_t body = std::max<int64_t>(0, length - tolvex::kHeaderSize);
  const int64_t whole = body / slot_size;
  const int64_t rest = body % slot_size;
  if (h.NRegTotal != whole || rest != 0) {
    notes.Add("the header counts " + std::to_string(h.NRegTotal) + " slots; the file holds " +
              std::to_string(whole) + " whole slots" +
              (rest ? " and " + std::to_string(rest) + " bytes of slot " + std::to_string(whole)
                    : std::string()));
  }
  if (rest != 0) {
    notes.Add("slot " + std::to_string(whole) + ": cut short by the end of the file (" +
              std::to_string(rest) + " of " + std::to_string(slot_size) + " bytes); skipped");
    ++r.skipped;
  }
  int64_t live = std::clamp<int64_t>(h.NRegistros, 0, whole);
  if (h.NRegistros < 0) notes.Add("NRegistros is " + std::to_string(h.NRegistros) + ", below 0");
  if (h.NRegistros > whole) {
    notes.Add("the header counts " + std::to_string(h.NRegistros) + " live records; the entries " +
              std::to_string(whole) + " to " + std::to_string(h.NRegistros - 1) +
              " are not in the file");
    r.skipped += h.NRegistros - whole;
  }

  std::vector<bool> named(static_cast<size_t>(whole), false);  // by an emitted live entry
  std::vector<bool> freed(static_cast<size_t>(whole), false);  // by a well-formed free entry
  tolvex::SlotWindow entries(file, size_reg, whole);
  tolvex::SlotWindow records(file, size_reg, whole);
  auto read_failed = [&] {
    r.read_failed = true;
    return r;
  };
  for (int64_t k = 0; k < whole; ++k) {
    const uint8_t* slot = entries.Slot(k);
    if (slot == nullptr) return read_failed();
    const BTree e = tolvex::DecodeEntry(slot);
    const bool in_range = e.pos >= 0 && e.pos < whole;
    if (k >= live) {
      if (e.code == tolvex::kFreeCode && in_range) freed[static_cast<size_t>(e.pos)] = true;
      continue;
    }
    std::string why;
    if (e.code != tolvex::kLiveCode) {
      why = "code " + tolvex::CodeText(e.code) + " where a live entry has 0x20 ' '";
    } else if (!in_range) {
      why = "pos " + std::to_string(e.pos) + " names no whole slot of the file";
    } else if (named[static_cast<size_t>(e.pos)]) {
      why = "pos " + std::to_string(e.pos) + " names a slot an earlier entry named";
    }
    if (!why.empty()) {
      notes.Add("entry " + std::to_string(k) + ": " + why + "; skipped");
      ++r.skipped;
      continue;
    }
    const uint8_t* rec = records.Slot(e.pos);
    if (rec == nullptr) return read_failed();
    named[static_cast<size_t>(e.pos)] = true;
    ++r.records;
    if (!visit({State::kLive, k, e.pos}, rec + tolvex::kEntrySize)) {
      r.stopped = true;
      return r;
    }
  }
  // The entry of a slot cut short still says which slot it frees.
  if (rest >= tolvex::kEntrySize && whole >= live) {
    uint8_t entry[tolvex::kEntrySize];
    if (!file.ReadAt(tolvex::EntryOffset(whole, size_reg), entry, sizeof entry)) {
      return read_failed();
    }
    const BTree e = tolvex::DecodeEntry(entry);
    if (e.code == tolvex::kFreeCode && e.pos >= 0 && e.pos < whole) {
      freed[static_cast<size_t>(e.pos)] = true;
    }
  }
  const UnnamedVerdict verdict =
      TellUnnamed(h, named, freed, whole + (rest >= tolvex::kEntrySize ? 1 : 0));
  if (!verdict.note.empty()) {
    const bool dropped = verdict.state == State::kDeleted && !deleted;
    notes.Add(verdict.note + (verdict.state != State::kDeleted ? ""
                              : dropped                        ? "; left out as deleted"
                                                               : "; given as deleted"));
  }
  for (int64_t p = 0; p < whole; ++p) {
    if (named[static_cast<size_t>(p)]) continue;
    const bool is_free = freed[static_cast<size_t>(p)];
    if (is_free && !deleted) continue;
    if (!is_free && verdict.state == State::kDeleted && !deleted) continue;
    const uint8_t* rec = records.Slot(p);
    if (rec == nullptr) return read_failed();
    ++r.records;
    if (!visit({is_free ? State::kDeleted : verdict.state, -1, p}, rec + tolvex::kEntrySize)) {
      r.stopped = true;
      return r;
    }
  }
  return r;
}

}  // namespace
}  // namespace tolvex_cli
