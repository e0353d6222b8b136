// The journal's record applied to an overlay, never to the file: the journal
// is opened read-only, and only when it is a regular file of one link at its
// own name (as the engine opens it); the overlay answers every read with
// the file's bytes patched by the record's regions, in the record's order,
// so a later region wins where two overlap, as in a real rollback.
#include "inspect/journal_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/format.h"
#include "inspect/page_overlay.h"
#include "io/path_parts.h"
#include "journal/journal_reader.h"

namespace tolvex {
namespace {

using namespace journal_record;

using Kind = JournalVerdict::Kind;

// Opens the journal read-only if the engine would use it: a regular file
// of one link, not reached through a symbolic link (the companion-file open
// looks first, so a FIFO or a device is never opened); kNone, kNotPlain or
// kUnusable when there is none to read.
Kind OpenJournal(Folder& folder, const std::string& name, std::unique_ptr<File>* file) {
  switch (folder.OpenCompanionToRead(name, file)) {
    case OpenStatus::kOk:
      return Kind::kRollBack;  // opened
    case OpenStatus::kNotFound:
      return Kind::kNone;
    case OpenStatus::kNotPlain:
      return Kind::kNotPlain;
    default:
      return Kind::kUnusable;
  }
}

class Overlay final : public File {
 public:
  Overlay(std::unique_ptr<File> base, std::unique_ptr<File> journal, int64_t length,
          std::vector<Placed> regions)
      : base_(std::move(base)),
        journal_(std::move(journal)),
        length_(length),
        regions_(std::move(regions)) {
    for (size_t r = 0; r < regions_.size(); ++r) {
      if (Shifted(regions_[r].g.kind)) {
        shifts_.push_back(r);
        continue;
      }
      (regions_[r].g.count == 1 ? singles_ : strided_).push_back(r);
    }
    std::stable_sort(singles_.begin(), singles_.end(), [&](size_t x, size_t y) {
      return regions_[x].g.offset < regions_[y].g.offset;
    });
    int64_t reach = 0;
    for (size_t r : singles_) {
      reach = std::max(reach, regions_[r].g.offset + regions_[r].g.item);
      reach_.push_back(reach);
    }
  }

  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    const int64_t end = offset + static_cast<int64_t>(n);
    if (offset < 0 || end > length_ || !base_->ReadAt(offset, buf, n)) return false;
    if (!Unshift(offset, end, static_cast<uint8_t*>(buf))) return false;
    // The items that overlap the range, as (region, item), put back in the
    // record's order.
    std::vector<std::pair<size_t, int64_t>> hits;
    for (size_t r : strided_) {
      const Region& g = regions_[r].g;
      int64_t lo = 0, hi = g.count - 1;
      if (g.stride == 0) {
        lo = hi;  // every item at one place: the last one stays
      } else {
        lo = std::max<int64_t>(0, FloorDiv(offset - g.item - g.offset, g.stride) + 1);
        hi = std::min(hi, FloorDiv(end - 1 - g.offset, g.stride));
      }
      for (int64_t i = lo; i <= hi; ++i) hits.emplace_back(r, i);
    }
    const auto upto =
        std::upper_bound(singles_.begin(), singles_.end(), end - 1,
                         [&](int64_t v, size_t r) { return v < regions_[r].g.offset; });
    for (auto j = upto - singles_.begin() - 1; j >= 0 && reach_[static_cast<size_t>(j)] > offset;
         --j) {
      hits.emplace_back(singles_[static_cast<size_t>(j)], 0);
    }
    std::sort(hits.begin(), hits.end());
    auto* out = static_cast<uint8_t*>(buf);
    for (const auto& [r, i] : hits) {
      const Region& g = regions_[r].g;
      const int64_t start = g.offset + g.stride * i;
      const int64_t from = std::max(offset, start), to = std::min(end, start + g.item);
      if (from >= to) continue;
      if (!journal_->ReadAt(regions_[r].at + g.item * i + (from - start), out + (from - offset),
                            static_cast<size_t>(to - from))) {
        return false;
      }
    }
    return true;
  }
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool SetLength(int64_t) override { return false; }
  bool Sync() override { return false; }
  bool Length(int64_t* length) override {
    *length = length_;
    return true;
  }

 private:
  static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0); }

  // The entries of a shift named in the record, as its undo puts them back:
  // counted from the end it started at, entry p (1 .. written) takes entry
  // p - 1's bytes, and entry 0 its saved bytes.
  bool Unshift(int64_t offset, int64_t end, uint8_t* out) {
    for (size_t r : shifts_) {
      const Placed& s = regions_[r];
      const Region& g = s.g;
      const bool up = g.kind == Write::kShiftedUp;
      const int64_t moved = std::min(s.written, g.count - 1);
      auto at = [&](int64_t p) { return g.offset + g.stride * (up ? g.count - 1 - p : p); };
      // The indexes i (from the region's start) of the items overlapping the range.
      const int64_t lo =
          std::max<int64_t>(0, FloorDiv(offset - kEntrySize - g.offset, g.stride) + 1);
      const int64_t hi = std::min(g.count - 1, FloorDiv(end - 1 - g.offset, g.stride));
      for (int64_t i = lo; i <= hi; ++i) {
        const int64_t p = up ? g.count - 1 - i : i;
        if (p > moved) continue;
        uint8_t e[kEntrySize];
        const bool got = p == 0 ? journal_->ReadAt(s.at + (up ? 3 : 0) * kEntrySize, e, sizeof e)
                                : base_->ReadAt(at(p - 1), e, sizeof e);
        if (!got) return false;
        const int64_t start = at(p);
        const int64_t from = std::max(offset, start), to = std::min(end, start + kEntrySize);
        if (from < to) std::memcpy(out + (from - offset), e + (from - start), to - from);
      }
    }
    return true;
  }

  std::unique_ptr<File> base_, journal_;
  int64_t length_;
  std::vector<Placed> regions_;
  std::vector<size_t> singles_, strided_;  // regions of one item, by offset; the others
  std::vector<size_t> shifts_;             // shifts named, not saved
  std::vector<int64_t> reach_;             // the furthest end among singles_ up to each
};

}  // namespace

namespace {

// A record turned down for naming an old length longer than the file (read
// bounded by the file, as an open reads it) may be the record of an
// operation that completed and made its cut (a compaction), whose voiding a
// death forestalled: read whole, it says so.
bool CutMade(File& journal, const uint8_t now[kHeaderSize], int64_t length) {
  Found found;
  bool claims_ok = false;
  return ReadJournal(journal, &found, &claims_ok) == Read::kYes && claims_ok &&
         StateOf(found.c, now, length) == FileState::kCommitted && found.c.cut == length;
}

// The view's verdict on the plan.
JournalVerdict VerdictOf(const Plan& plan) {
  JournalVerdict v;
  switch (plan.verdict) {
    case Plan::Verdict::kNoRecord:
      v.kind = Kind::kNoRecord;
      break;
    case Plan::Verdict::kForeign:
      v.kind = Kind::kForeign;
      break;
    case Plan::Verdict::kChanged:
      v.kind = Kind::kChanged;
      break;
    case Plan::Verdict::kCompleted:
      v.kind = Kind::kCompleted;
      break;
    case Plan::Verdict::kCutOwed:
      v.kind = Kind::kCutOwed;
      v.length = plan.found.c.cut;
      break;
    case Plan::Verdict::kRollBack:
      v.kind = Kind::kRollBack;
      v.old = plan.found.c.old;
      v.length = plan.found.c.old_length;
      break;
    case Plan::Verdict::kUnusable:
      v.kind = Kind::kUnusable;
      switch (plan.why) {
        case Plan::Why::kJournal:
          v.why = JournalVerdict::Why::kJournal;
          break;
        case Plan::Why::kFile:
          v.why = JournalVerdict::Why::kFile;
          break;
        case Plan::Why::kShiftStop:
          v.why = JournalVerdict::Why::kShiftStop;
          v.first_entry = (plan.shift.offset - kHeaderSize) / plan.shift.stride;
          v.last_entry = v.first_entry + plan.shift.count - 1;
          break;
      }
      break;
  }
  return v;
}

}  // namespace

JournalVerdict ViewThroughJournal(const std::string& journal_path, std::unique_ptr<File>* data) {
  const PathParts parts = SplitPath(journal_path);
  std::unique_ptr<Folder> folder;
  switch (FileSystem::Default()->OpenFolder(parts.folder, &folder)) {
    case OpenStatus::kOk:
      return ViewThroughJournal(*folder, parts.name, data);
    case OpenStatus::kNotFound:
      return {};  // no folder, no journal
    default:
      return {JournalVerdict::Kind::kUnusable};
  }
}

JournalVerdict ViewThroughJournal(Folder& folder, const std::string& journal_name,
                                  std::unique_ptr<File>* data) {
  JournalVerdict v;
  std::unique_ptr<File> journal;
  v.kind = OpenJournal(folder, journal_name, &journal);
  if (journal == nullptr) return v;
  int64_t length = 0;
  uint8_t now[kHeaderSize];
  if (!(*data)->Length(&length) ||
      (length >= kHeaderSize && !(*data)->ReadAt(0, now, sizeof now))) {
    v.kind = Kind::kUnusable;
    v.why = JournalVerdict::Why::kFile;
    return v;
  }
  File& file = **data;
  PlanInput in;
  in.length = length;
  in.now = now;
  in.read = [&file](int64_t offset, void* buf, size_t n) { return file.ReadAt(offset, buf, n); };
  Plan plan = PlanRecovery(*journal, in);
  v = VerdictOf(plan);
  if (v.kind == Kind::kForeign && length >= kHeaderSize && CutMade(*journal, now, length)) {
    v.kind = Kind::kCutMade;
  }
  if (v.changes()) {
    *data = std::make_unique<Overlay>(std::move(*data), std::move(journal), v.length,
                                      std::move(plan.regions));
  }
  return v;
}

LogVerdict ViewThroughLog(Folder& folder, const std::string& log_name, std::unique_ptr<File>* data,
                          bool* viewed) {
  if (viewed != nullptr) *viewed = false;
  std::unique_ptr<File> log;
  switch (folder.OpenCompanionToRead(log_name, &log)) {
    case OpenStatus::kOk:
      break;
    case OpenStatus::kNotPlain:
      return LogVerdict::kNotOurs;
    case OpenStatus::kNotFound:
      return LogVerdict::kNothing;
    default:
      return LogVerdict::kApplies;
  }
  int64_t n = 0;
  std::vector<uint8_t> bytes;
  if (!log->Length(&n)) return LogVerdict::kApplies;
  bytes.resize(static_cast<size_t>(n));
  if (n > 0 && !log->ReadAt(0, bytes.data(), bytes.size())) return LogVerdict::kApplies;
  const ParsedLog parsed = ParseLog(bytes);
  File& file = **data;
  const ReplayTarget reading{
      [&file](int64_t at, void* buf, size_t k) { return file.ReadAt(at, buf, k); },
      [](int64_t, const void*, size_t) { return false; },
      [&file](int64_t* length) { return file.Length(length); }, [](int64_t) { return false; }};
  const LogVerdict verdict = JudgeLog(parsed, reading);
  if (verdict != LogVerdict::kApplies) return verdict;
  std::unique_ptr<PageOverlay> overlay = PageOverlay::Over(data);
  if (overlay == nullptr) return verdict;
  PageOverlay& o = *overlay;
  const ReplayTarget target{
      [&o](int64_t at, void* buf, size_t k) { return o.ReadAt(at, buf, k); },
      [&o](int64_t at, const void* buf, size_t k) { return o.WriteAt(at, buf, k); },
      [&o](int64_t* length) { return o.Length(length); },
      [&o](int64_t length) { return o.SetLength(length); }};
  if (!ReplayLog(parsed, target)) {
    *data = o.Release();
    return verdict;
  }
  o.Freeze();
  *data = std::move(overlay);
  if (viewed != nullptr) *viewed = true;
  return verdict;
}

}  // namespace tolvex
