// The redo log's writer: the head, the images and the records appended and
// synced, the undo of a change that failed in place, the checkpoint, and
// the recovery at open.
#include "journal/redo_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "journal/companion.h"

namespace tolvex {
namespace {

using namespace journal_record;

uint64_t NewNonce(const void* self) {
  static std::atomic<uint64_t> counter{0};
  const auto now =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(now ^ Mix(counter.fetch_add(1) + reinterpret_cast<uintptr_t>(self)));
}

}  // namespace

std::string RedoLogName(const std::string& data_name) { return data_name + "-redo"; }

ReplayTarget RedoLog::DataTarget(SlotFile& data) {
  return {[&data](int64_t at, void* buf, size_t n) { return data.ReadBytes(at, buf, n); },
          [&data](int64_t at, const void* buf, size_t n) { return data.WriteBytes(at, buf, n); },
          [&data](int64_t* length) { return data.Length(length); },
          [&data](int64_t length) { return data.SetLength(length); }};
}

bool RedoLog::Open() {
  if (foreign_) return false;
  if (!OpenCompanionFile(*folder_, name_, &file_, &foreign_, &out_of_memory_)) return false;
  // A record under a name the disk may drop would keep nothing.
  if (durable_ && !name_synced_) {
    if (!folder_->Sync()) return false;
    name_synced_ = true;
  }
  return true;
}

bool RedoLog::ReadLog(int64_t n, std::vector<uint8_t>* bytes) {
  bytes->resize(static_cast<size_t>(n));
  return n == 0 || file_->ReadAt(0, bytes->data(), bytes->size());
}

bool RedoLog::AddImages(SlotFile& data, int64_t first, int64_t last, LogEncoder& out,
                        std::vector<std::pair<int64_t, int64_t>>* taken) {
  // Only entries the head's file held whole, or that a change synced in
  // place: the ones past them are rebuilt by the records that made them.
  const int64_t room = image_limit_ - EntryOffset(0, size_reg_) - kEntrySize;
  if (room < 0) return true;
  last = std::min(last, room / SlotSize(size_reg_));
  std::vector<uint8_t> entries;
  int64_t k = first;
  while (k <= last) {
    auto it = imaged_.upper_bound(k);
    if (it != imaged_.begin() && std::prev(it)->second > k) {
      k = std::prev(it)->second;  // an image holds these already
      continue;
    }
    const int64_t next = it == imaged_.end() ? INT64_MAX : it->first;
    const int64_t end = std::min({last + 1, next, k + kLogImageEntries});
    entries.resize(static_cast<size_t>(end - k) * kEntrySize);
    if (!data.ReadEntries(k, end - k, entries.data())) return false;
    out.Image({k, end - k, entries.data()});
    taken->emplace_back(k, end);
    k = end;
  }
  return true;
}

bool RedoLog::Append(SlotFile& data, const Header& now, int64_t length, const LogRedo& change,
                     bool data_synced) {
  out_of_memory_ = sync_failed_ = false;
  if (!Open()) return false;
  std::vector<uint8_t> buf;
  std::vector<std::pair<int64_t, int64_t>> taken;
  const bool fresh = end_ == 0;
  const int64_t at = end_;
  size_t redo_at = 0;
  uint64_t redo_chain = 0;
  try {
    LogEncoder out(&buf, last_sum_);
    if (fresh) {
      // The head names the file as the disk holds it.
      if (!data_clean_ && !data_synced && !data.Sync()) return false;
      data_clean_ = true;
      size_reg_ = now.SizeReg;
      head_length_ = length;
      image_limit_ = length;
      imaged_.clear();
      redo_bytes_ = 0;
      uint8_t header[kHeaderSize];
      EncodeHeader(now, header);
      out.Head({NewNonce(this), length, header});
    }
    // The entries the shifts move, each run once: a transaction's commit
    // names many shifts over the same entries.
    std::vector<std::pair<int64_t, int64_t>> moved;
    for (const LogShift& s : change.shifts) moved.emplace_back(s.first, s.last);
    std::sort(moved.begin(), moved.end());
    for (size_t i = 0; i < moved.size();) {
      auto [first, last] = moved[i];
      for (++i; i < moved.size() && moved[i].first <= last + 1; ++i) {
        last = std::max(last, moved[i].second);
      }
      if (!AddImages(data, first, last, out, &taken)) return false;
    }
    LogRedo redo = change;
    for (LogPut& p : redo.puts) {
      if (p.offset + p.size > head_length_) p.before = nullptr;
    }
    redo_at = buf.size();
    redo_chain = out.sum();
    out.Redo(redo);
    // Until the sync returns, what was written may be on the disk or not:
    // the next append writes over it, or a checkpoint cuts it.
    tail_dirty_ = true;
    if (!file_->WriteAt(at, buf.data(), buf.size())) return false;
    if (!file_->Sync()) {
      sync_failed_ = true;
      return false;
    }
    tail_dirty_ = false;
    for (const auto& [first, end] : taken) {
      // Runs that touch merge, so the map stays small.
      auto it = imaged_.lower_bound(first);
      int64_t lo = first, hi = end;
      if (it != imaged_.begin() && std::prev(it)->second >= first) {
        --it;
        lo = it->first;
        hi = std::max(hi, it->second);
        it = imaged_.erase(it);
      }
      while (it != imaged_.end() && it->first <= hi) {
        hi = std::max(hi, it->second);
        it = imaged_.erase(it);
      }
      imaged_.emplace(lo, hi);
    }
    last_sum_ = out.sum();
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  end_ = at + static_cast<int64_t>(buf.size());
  redo_start_ = at + static_cast<int64_t>(redo_at);
  redo_chain_ = redo_chain;
  redo_bytes_ += static_cast<int64_t>(buf.size() - redo_at);
  return true;
}

bool RedoLog::Undo(SlotFile& data, ChangeUndo undo) {
  owed_ = true;
  owed_undo_ = std::move(undo);
  // The record goes; its images stay, as true of the head as any. Should
  // the cut not reach the disk, a power cut finds the change made.
  if (file_ == nullptr || !file_->SetLength(redo_start_)) return false;
  file_->Sync();
  end_ = redo_start_;
  last_sum_ = redo_chain_;
  std::vector<uint8_t> bytes;
  try {
    if (!ReadLog(end_, &bytes)) return false;
    const ParsedLog log = ParseLog(bytes);
    if (log.end != end_) return false;
    const ReplayTarget target = DataTarget(data);
    if (!ReplayLog(log, target)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const auto& [offset, old] : owed_undo_.bytes) {
    if (!data.WriteBytes(offset, old.data(), old.size())) return false;
  }
  int64_t now = 0;
  if (!data.Length(&now) || (now > owed_undo_.length && !data.SetLength(owed_undo_.length))) {
    return false;
  }
  owed_ = false;
  owed_undo_ = {};
  return true;
}

bool RedoLog::Checkpoint(SlotFile& data) {
  out_of_memory_ = false;
  if (!holds()) return true;
  if (!data.Sync() || !file_->SetLength(0) || !file_->Sync()) return false;
  end_ = 0;
  tail_dirty_ = false;
  last_sum_ = 0;
  redo_bytes_ = 0;
  imaged_.clear();
  data_clean_ = true;
  return true;
}

bool RedoLog::Recover(SlotFile& data) {
  found_ = LogVerdict::kNothing;
  if (name_.empty()) return true;
  const OpenStatus st = folder_->OpenCompanion(name_, false, &file_);
  if (st == OpenStatus::kNotFound || st == OpenStatus::kNotPlain) {
    file_.reset();
    foreign_ = st == OpenStatus::kNotPlain;
    if (foreign_) found_ = LogVerdict::kNotOurs;
    return true;
  }
  if (st != OpenStatus::kOk) return false;
  int64_t n = 0;
  std::vector<uint8_t> bytes;
  if (!file_->Length(&n) || !ReadLog(n, &bytes)) return false;
  const ParsedLog log = ParseLog(bytes);
  const ReplayTarget target = DataTarget(data);
  found_ = JudgeLog(log, target);
  switch (found_) {
    case LogVerdict::kNotOurs:
    case LogVerdict::kStale:
      // Left as it is; the changes go through the journal.
      foreign_ = true;
      file_.reset();
      return true;
    case LogVerdict::kNothing:
      // A head alone, a torn one, or nothing: nothing the file lacks.
      end_ = 0;
      return n == 0 || file_->SetLength(0);
    case LogVerdict::kApplies:
      break;
  }
  if (!ReplayLog(log, target)) return false;
  end_ = log.end;
  return Checkpoint(data);
}

void RedoLog::Close(bool keep) {
  if (file_ == nullptr) return;
  file_.reset();
  if (!keep && !owed_ && folder_->Remove(name_) && durable_) folder_->Sync();
}

}  // namespace tolvex
