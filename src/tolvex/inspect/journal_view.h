// A read-only look through the journal beside a data file: what the next
// open will do to the file, decided by the very rules the engine's recovery
// applies (journal_reader.h), and a view of the file as that open will leave
// it. Neither the data file nor the journal is ever written, cut or removed;
// the view is an overlay of the file's bytes and length, built in memory
// from the record's regions, which are read from the journal when asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/format.h"
#include "journal/redo_replay.h"
#include "tolvex/file.h"

namespace tolvex {

struct JournalVerdict {
  enum class Kind {
    kNone,       // no journal
    kNotPlain,   // a link, a folder, a file of several links: never used
    kUnusable,   // there, but it cannot be read or applied: the open fails
    kNoRecord,   // empty, voided or torn: ignored
    kForeign,    // a whole record of another file state: discarded untouched
    kChanged,    // a record of an operation on this file that changed since: discarded
    kCompleted,  // its operation had completed: the record is only voided
    kCutMade,    // completed, its cut made too: only the voiding of the record was left
    kCutOwed,    // completed, but the cut to `length` is still to be made
    kRollBack,   // cut short part-way: put back to `old` and `length`
  };
  // kUnusable: what the open fails on.
  enum class Why {
    kJournal,    // the journal cannot be opened or read
    kFile,       // the data file cannot be read
    kShiftStop,  // the record names a shift of entries `first_entry` .. `last_entry`
                 // instead of saving them, and the file shows no one place it stopped
  };
  Kind kind = Kind::kNone;
  Why why = Why::kJournal;
  int64_t first_entry = 0, last_entry = 0;
  Header old{};        // kRollBack: the header the file goes back to
  int64_t length = 0;  // kCutOwed, kRollBack: the length the open leaves
  // Whether the next open changes the data file.
  bool changes() const { return kind == Kind::kCutOwed || kind == Kind::kRollBack; }
};

// Decides what the journal `journal_path` means for the data file `*data`
// (open for reading) at its next open. When that open changes the file,
// `*data` is replaced by a read-only view of it as the open will leave it
// (the view owns the file it overlays); otherwise it is left as it was.
// The journal is the companion file `journal_name` of `folder`
// (Folder::OpenCompanionToRead); the path form opens its folder through the
// default file system.
JournalVerdict ViewThroughJournal(Folder& folder, const std::string& journal_name,
                                  std::unique_ptr<File>* data);
JournalVerdict ViewThroughJournal(const std::string& journal_path, std::unique_ptr<File>* data);

// The same for the redo log `log_name` of `folder` (journal/redo_log.h):
// what the next open will do with it, and, where it replays the log, `*data`
// replaced by a read-only view of the file with the log replayed in memory.
// kNotOurs also where something other than a regular file of one link is at
// its name; a log that cannot be read, or a file the replay cannot read,
// gives kApplies with *data left as it was and false in *viewed.
LogVerdict ViewThroughLog(Folder& folder, const std::string& log_name, std::unique_ptr<File>* data,
                          bool* viewed = nullptr);

}  // namespace tolvex
