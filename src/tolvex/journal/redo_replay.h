// The reader of the redo log (journal_format.h has its records): whether a
// log belongs to the data file beside it, and the replay that brings the
// file to the state after the log's last whole record. The same rules serve
// the open's recovery, the undo of a change that failed in flight and the
// read-only view (inspect/journal_view.h), through the Replay seam below.
#pragma once

#include <cstdint>
#include <functional>

#include "journal/journal_format.h"

namespace tolvex {

// The file the log is held against and applied to: the data file, or an
// overlay of it in memory.
struct ReplayTarget {
  std::function<bool(int64_t offset, void* buf, size_t n)> read;
  std::function<bool(int64_t offset, const void* buf, size_t n)> write;
  std::function<bool(int64_t* length)> length;
  std::function<bool(int64_t length)> set_length;
};

enum class LogVerdict {
  kNothing,  // no whole record past the head: nothing to apply
  kNotOurs,  // not a log this engine wrote, or one that describes no file
  kStale,    // a log of another state of the file (a backup copied back): left alone
  kApplies,  // the file is one the log's records were written for
};

// Holds the log against the file: its recorded header and length, and every
// byte its changes overwrote, which must still hold a value the log knows
// for it (its state at the head, or the one some record wrote).
LogVerdict JudgeLog(const journal_record::ParsedLog& log, const ReplayTarget& file);

// Puts back the images, replays every record in order and cuts the file to
// the last one's length. False when a transfer failed (the log still holds
// everything, and the replay may be made again from the start).
bool ReplayLog(const journal_record::ParsedLog& log, const ReplayTarget& file);

}  // namespace tolvex
