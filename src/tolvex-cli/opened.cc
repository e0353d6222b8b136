// The one step by which the commands that read a file open and check it:
// the file as the next open by the engine will leave it, so every command
// gives the same verdict as that open. A journal's operation cut short is
// applied to a read-only view (never to the file), and bytes past the slots
// are no fault: room grown ahead, which the next open (or the close of the
// program that holds the file) cuts, or bytes that open leaves, a note.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "inspect/journal_view.h"
#include "inspect/lock_probe.h"
#include "io/path_parts.h"
#include "journal/journal.h"
#include "progress.h"

namespace tolvex_cli {
namespace {

// Why the next open of `path` fails on its journal, and what would recover
// the file.
std::string UnusableNote(const std::string& path, const tolvex::JournalVerdict& v) {
  using Why = tolvex::JournalVerdict::Why;
  const std::string j = tolvex::JournalName(path);
  const std::string aside = "'tolvex recover " + path +
                            " --set-aside' moves the file and its journal aside, both kept; "
                            "the file is shown as it is now";
  switch (v.why) {
    case Why::kJournal:
      return j + " cannot be read, so the next open of the file fails and keeps it; " + aside;
    case Why::kFile:
      return path + " cannot be read where " + j +
             " must be checked against it, so the next open fails and keeps the journal; " + aside;
    case Why::kShiftStop:
      return j + " holds an operation cut short that was moving entries " +
             std::to_string(v.first_entry) + " to " + std::to_string(v.last_entry) +
             " by one place without saving them, and the file shows no one place where it "
             "stopped (an entry there holds what no copy leaves, or the index named a slot "
             "twice before), so the next open fails and keeps the journal; 'tolvex recover " +
             path +
             " --apply-journal' puts back all the record saved (the header, the length, the "
             "other bytes) and leaves those entries as they are, which 'tolvex check' then "
             "judges; " +
             aside;
  }
  return "";
}

// What the journal beside `path` means, said in a line.
std::string JournalNote(const std::string& path, const Shown& s) {
  using Kind = tolvex::JournalVerdict::Kind;
  const std::string j = tolvex::JournalName(path);
  const tolvex::JournalVerdict& v = s.verdict;
  if (s.in_flight) {
    return path + " is open in another program, and " + j +
           " may belong to its operation in flight; the file is shown as it is now";
  }
  if (s.held && v.kind != Kind::kNone) {
    return path + " is open in another program (or another object of this one), whose " + j +
           " it is; the file is shown as it is now";
  }
  switch (v.kind) {
    case Kind::kNone:
      return "";
    case Kind::kNotPlain:
      return j +
             " is not a plain file of one link, so the engine never uses it: the next open "
             "leaves the file as it is (and every change of it fails while that name is taken)";
    case Kind::kUnusable:
      return UnusableNote(path, v);
    case Kind::kNoRecord:
      return j +
             " is voided or holds only a torn record: no operation to undo, and the next open "
             "leaves the file as it is";
    case Kind::kForeign:
      return j +
             " holds a record of another state of the file, not of the file as it is: the "
             "next open discards it and leaves the file as it is";
    case Kind::kChanged:
      return j +
             " holds a record of an operation cut short on another state of the file: the "
             "file has changed since (a backup copied back over it, say), so the next open "
             "discards the record and leaves the file as it is";
    case Kind::kCompleted:
      return j +
             " holds an operation that had completed: the next open only voids the record and "
             "leaves the file as it is";
    case Kind::kCutMade:
      return j +
             " holds an operation that had completed and made its cut; only the voiding of its "
             "record was left: the next open voids it and leaves the file as it is";
    case Kind::kCutOwed:
      return j +
             " holds an operation that had completed but not yet cut the file: shown as the "
             "next open will leave it, cut to " +
             std::to_string(v.length) + " bytes (the file itself is not changed)";
    case Kind::kRollBack:
      return j +
             " holds an operation cut short part-way: shown as the next open will leave it, "
             "put back as it was before that operation (" +
             std::to_string(v.old.NRegistros) + " records, " + std::to_string(v.length) +
             " bytes; the file itself is not changed)";
  }
  return "";
}

// Why a readable file is no data file of this format, "" when it may be one.
// A file shorter than a header is a data file cut short only when what it
// holds is the start of the signature.
std::string NotADataFile(tolvex::File& file, const tolvex::CheckReport& r) {
  if (r.length >= tolvex::kHeaderSize) return NotThisFormat(r.header, r.length);
  const size_t n = static_cast<size_t>(std::min<int64_t>(r.length, sizeof tolvex::kSignature));
  char start[sizeof tolvex::kSignature] = {};
  if (n > 0 && file.ReadAt(0, start, n) && std::memcmp(start, tolvex::kSignature, n) == 0) {
    return "";
  }
  return "not a data file of this format: it is " + std::to_string(r.length) +
         " bytes, shorter than a header, and does not start with the signature "
         "\"Tolvex::QN::\"";
}

}  // namespace

bool Shown::worth_saying() const {
  using Kind = tolvex::JournalVerdict::Kind;
  return in_flight || (verdict.kind != Kind::kNoRecord && verdict.kind != Kind::kCompleted) ||
         log != tolvex::LogVerdict::kNothing;
}

namespace {

// The redo log beside `path` replayed onto `*file` in memory, where the
// next open replays it; *viewed false where it could not be.
tolvex::LogVerdict ViewThroughLog(const std::string& path, std::unique_ptr<tolvex::File>* file,
                                  bool* viewed) {
  const tolvex::PathParts parts = tolvex::SplitPath(path);
  std::unique_ptr<tolvex::Folder> folder;
  *viewed = false;
  if (tolvex::FileSystem::Default()->OpenFolder(parts.folder, &folder) != tolvex::OpenStatus::kOk) {
    return tolvex::LogVerdict::kApplies;
  }
  return tolvex::ViewThroughLog(*folder, tolvex::RedoLogName(parts.name), file, viewed);
}

// What the redo log beside `path` means, said in a line ("" for nothing).
std::string LogNote(const std::string& path, tolvex::LogVerdict v, bool viewed) {
  const std::string log = tolvex::RedoLogName(path);
  switch (v) {
    case tolvex::LogVerdict::kNothing:
      return "";
    case tolvex::LogVerdict::kApplies:
      if (!viewed) return log + " cannot be read, so the next open fails and keeps it";
      return log +
             " holds durable changes of a writer that died before its checkpoint; the file "
             "is shown with them, as the next open replays them";
    case tolvex::LogVerdict::kStale:
      return log +
             " is a log of another state of the file (a backup copied back?); the next "
             "open leaves it alone";
    case tolvex::LogVerdict::kNotOurs:
      return log + " is not a redo log of this file; the next open leaves it alone";
  }
  return "";
}

}  // namespace

int OpenForReading(const std::string& path, Io io, std::unique_ptr<tolvex::File>* file,
                   Shown* shown) {
  const tolvex::OpenStatus st = tolvex::FileSystem::Default()->OpenReadOnly(path, file);
  if (st == tolvex::OpenStatus::kOk) {
    Shown s;
    bool viewed = true;
    const std::string journal = tolvex::JournalName(path);
    if (tolvex::HeldOpen(path)) {
      // Another program has the file open: an operation it has in flight
      // is its to finish, so the file is shown as it is.
      std::unique_ptr<tolvex::File> probe;
      if (tolvex::FileSystem::Default()->OpenReadOnly(path, &probe) == tolvex::OpenStatus::kOk) {
        s.verdict = tolvex::ViewThroughJournal(journal, &probe);
      }
      s.in_flight = s.verdict.changes();
      s.held = true;
    } else {
      s.verdict = tolvex::ViewThroughJournal(journal, file);
      s.log = ViewThroughLog(path, file, &viewed);
    }
    s.note = JournalNote(path, s);
    if (const std::string log = LogNote(path, s.log, viewed); !log.empty()) {
      s.note += (s.note.empty() ? "" : "; ") + log;
    }
    if (shown != nullptr) {
      *shown = s;
    } else if (!s.note.empty() && s.worth_saying()) {
      io.err << "tolvex: " << s.note << "\n";
    }
    return kExitOk;
  }
  std::string why;
  std::error_code ec;
  if (st == tolvex::OpenStatus::kNotFound) {
    why = "no such file";
  } else if (std::filesystem::is_directory(path, ec)) {
    why = "is a directory";
  } else if (::access(path.c_str(), R_OK) != 0) {
    why = std::strerror(errno);
  } else {
    why = "not a regular file that can be read";
  }
  io.err << "tolvex: " << path << ": " << why << "\n";
  return kExitUnreadable;
}

std::string Opened::RoomText() const {
  if (room() == 0) return "";
  return std::to_string(room()) + (room() == 1 ? " byte" : " bytes") + " past the slots, which " +
         (held_open ? "the program that has the file open grew ahead and cuts at its close"
                    : "the next open cuts");
}

int OpenAndCheck(const std::string& path, Io io, Opened* opened, const OpenOptions& options) {
  Opened& o = *opened;
  if (OpenForReading(path, io, &o.file, &o.shown) != kExitOk) return kExitUnreadable;
  if (!o.shown.note.empty() && (options.every_note || o.shown.worth_saying())) {
    io.err << "tolvex: " << o.shown.note << "\n";
  }
  o.held_open = tolvex::HeldOpen(path);
  {
    Progress progress("checking " + path);
    // What lies past the slots is room that the holder's close or, after a
    // crash, the next open cuts, or bytes that open leaves (a note): the
    // check is of what that open leaves.
    o.report = tolvex::CheckFile(
        *o.file, [&](int64_t done, int64_t total) { progress.Update(done, total); }, o.held_open);
  }
  if (!o.report.readable) {
    io.err << "tolvex: " << path << ": read failed\n";
    return kExitUnreadable;
  }
  if (const std::string why = NotADataFile(*o.file, o.report); !why.empty() && !options.any_bytes) {
    (options.verdict_on_out ? io.out : io.err)
        << (options.verdict_on_out ? "" : "tolvex: ") << path << ": " << why << "\n";
    return kExitUnreadable;
  }
  // info and check report these themselves; the other commands say them on
  // stderr, as they read the file without them.
  if (!options.verdict_on_out) {
    if (o.room() > 0 && !o.held_open) io.err << "tolvex: " << path << ": " << o.RoomText() << "\n";
    for (const std::string& note : o.report.notes) {
      io.err << "tolvex: " << path << ": note: " << note << "\n";
    }
  }
  return kExitOk;
}

}  // namespace tolvex_cli
