// Judging a redo log against its data file, and replaying it.
#include "journal/redo_replay.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "format/format.h"

namespace tolvex {
namespace {

using namespace journal_record;

// Whether every claim of the log can describe one file: a head whose header
// fits its length, records that never make it shorter than the head's and
// write only inside their own length, marks of the same record size.
bool Describable(const ParsedLog& log) {
  Header h0;
  DecodeHeader(log.head.header, &h0);
  const int64_t l0 = log.head.old_length;
  if (HeaderFaults(h0, l0) != kHeaderFits) return false;
  const int32_t size = h0.SizeReg;
  int64_t most = l0;
  for (const LogRedo& r : log.redos) {
    if (r.length < l0) return false;
    most = std::max(most, r.length);
    if (r.mark != nullptr) {
      Header m;
      DecodeHeader(r.mark, &m);
      if (m.SizeReg != size || HeaderFaults(m, r.length) != kHeaderFits) return false;
    }
    for (const LogShift& s : r.shifts) {
      if (EntryOffset(s.last, size) + kEntrySize > r.length) return false;
    }
    for (const LogPut& p : r.puts) {
      if (p.offset < kHeaderSize || p.offset + p.size > r.length) return false;
      if (p.before != nullptr && p.offset + p.size > l0) return false;
    }
  }
  for (const LogImage& g : log.images) {
    if (g.first < 0 || EntryOffset(g.first + g.count - 1, size) + kEntrySize > most) return false;
  }
  return true;
}

// Whether each byte of `now` is that byte of one of `values`.
bool BytewiseOneOf(const uint8_t* now, size_t n, const std::vector<const uint8_t*>& values) {
  for (size_t i = 0; i < n; ++i) {
    bool found = false;
    for (const uint8_t* v : values) {
      if (v[i] == now[i]) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

LogVerdict JudgeLog(const ParsedLog& log, const ReplayTarget& file) {
  if (log.state == ParsedLog::State::kNotOurs) return LogVerdict::kNotOurs;
  if (log.state != ParsedLog::State::kWhole || (log.redos.empty() && log.images.empty())) {
    return LogVerdict::kNothing;
  }
  if (!Describable(log)) return LogVerdict::kNotOurs;
  int64_t length = 0;
  if (!file.length(&length) || length < log.head.old_length) return LogVerdict::kStale;
  // The header: the head's, or a mark some record wrote, byte by byte (a
  // power cut may keep part of a header write).
  std::vector<const uint8_t*> headers{log.head.header};
  for (const LogRedo& r : log.redos) {
    if (r.mark != nullptr) headers.push_back(r.mark);
  }
  uint8_t now[kHeaderSize];
  if (!file.read(0, now, sizeof now) || !BytewiseOneOf(now, sizeof now, headers)) {
    return LogVerdict::kStale;
  }
  // Every byte a record overwrote inside the head's length: what some
  // record found there before, or wrote there.
  std::map<std::pair<int64_t, uint32_t>, std::vector<const uint8_t*>> seen;
  for (const LogRedo& r : log.redos) {
    for (const LogPut& p : r.puts) {
      if (p.before == nullptr) continue;
      auto& values = seen[{p.offset, p.size}];
      values.push_back(p.before);
      values.push_back(p.after);
    }
  }
  std::vector<uint8_t> bytes;
  for (const auto& [where, values] : seen) {
    bytes.resize(where.second);
    if (!file.read(where.first, bytes.data(), bytes.size()) ||
        !BytewiseOneOf(bytes.data(), bytes.size(), values)) {
      return LogVerdict::kStale;
    }
  }
  return LogVerdict::kApplies;
}

namespace {

// A record's shifts, in order: each moves entries first .. last by one
// place and its edge lands at the end it moves away from. The entries they
// touch are read once, moved in memory and written once, so a
// transaction's thousand shifts over a million entries cost a thousand
// moves in memory, not a thousand passes over the file.
bool ReplayShifts(const std::vector<LogShift>& shifts, int32_t size, const ReplayTarget& file) {
  if (shifts.empty()) return true;
  int64_t lo = shifts.front().first, hi = shifts.front().last;
  for (const LogShift& s : shifts) {
    lo = std::min(lo, s.first);
    hi = std::max(hi, s.last);
  }
  const int64_t count = hi - lo + 1;
  std::vector<uint8_t> run(static_cast<size_t>(count) * kEntrySize);
  for (int64_t k = 0; k < count; ++k) {
    if (!file.read(EntryOffset(lo + k, size), run.data() + k * kEntrySize, kEntrySize)) {
      return false;
    }
  }
  for (const LogShift& s : shifts) {
    uint8_t* at = run.data() + (s.first - lo) * kEntrySize;
    const size_t moved = static_cast<size_t>(s.last - s.first) * kEntrySize;
    if (s.delta > 0) {
      std::memmove(at + kEntrySize, at, moved);
      std::memcpy(at, s.edge, kEntrySize);
    } else {
      std::memmove(at, at + kEntrySize, moved);
      std::memcpy(at + moved, s.edge, kEntrySize);
    }
  }
  for (int64_t k = 0; k < count; ++k) {
    if (!file.write(EntryOffset(lo + k, size), run.data() + k * kEntrySize, kEntrySize)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReplayLog(const ParsedLog& log, const ReplayTarget& file) {
  Header h0;
  DecodeHeader(log.head.header, &h0);
  const int32_t size = h0.SizeReg;
  for (const LogImage& g : log.images) {
    for (int64_t k = 0; k < g.count; ++k) {
      if (!file.write(EntryOffset(g.first + k, size), g.entries + k * kEntrySize, kEntrySize)) {
        return false;
      }
    }
  }
  int64_t end = log.head.old_length;
  for (const LogRedo& r : log.redos) {
    int64_t now = 0;
    if (!file.length(&now) || (now < r.length && !file.set_length(r.length))) return false;
    if (!ReplayShifts(r.shifts, size, file)) return false;
    for (const LogPut& p : r.puts) {
      if (!file.write(p.offset, p.after, p.size)) return false;
    }
    if (r.mark != nullptr && !file.write(0, r.mark, kHeaderSize)) return false;
    end = r.length;
  }
  int64_t now = 0;
  return file.length(&now) && (now == end || file.set_length(end));
}

}  // namespace tolvex
