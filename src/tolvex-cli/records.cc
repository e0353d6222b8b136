// The sound reading and the salvage of a data file's records.
#include "records.h"

#include <algorithm>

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

SalvageResult SalvageWith(tolvex::File& file, const Header& h, int32_t size_reg, bool deleted,
                          const Visit& visit, Notes& notes);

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
  Notes notes(notes_out);
  r = SalvageWith(file, h, size_reg, deleted, visit, notes);
  r.faults = notes.count();
  return r;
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
  int64_t unnamed = 0;
  for (int64_t p = 0; p < whole; ++p) {
    if (named[static_cast<size_t>(p)]) continue;
    const bool is_free = freed[static_cast<size_t>(p)];
    if (is_free && !deleted) continue;
    const uint8_t* rec = records.Slot(p);
    if (rec == nullptr) return read_failed();
    if (!is_free) ++unnamed;
    ++r.records;
    if (!visit({is_free ? State::kDeleted : State::kUnnamed, -1, p}, rec + tolvex::kEntrySize)) {
      r.stopped = true;
      return r;
    }
  }
  if (unnamed > 0) {
    notes.Add(std::to_string(unnamed) + (unnamed == 1 ? " slot" : " slots") +
              " named by no usable entry, given as unnamed");
  }
  return r;
}

}  // namespace
}  // namespace tolvex_cli
