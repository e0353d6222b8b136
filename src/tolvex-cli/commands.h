// What the tool's commands share: opening a file for reading as the next
// open leaves it, the texts they show, what engine failures mean. Commands
// run on streams (io.h), so a test drives them as main does. Exit statuses,
// the same in every command (the help says them):
// 0 done and the file sound; 1 a damaged data file, faulty input, a failed
// write or an engine failure; 2 a usage error (a layout of the wrong size
// included) or a file that cannot be read or is no data file of this format.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "inspect/check.h"
#include "inspect/journal_view.h"
#include "io.h"
#include "layout.h"
#include "layout_choice.h"
#include "output.h"
#include "tolvex/file.h"
#include "tolvex/tolvex.h"

namespace tolvex_cli {

// What the journal beside a file that is read means for what is shown.
struct Shown {
  tolvex::JournalVerdict verdict;
  // What the redo log beside the file means (kApplies: the file is shown
  // with the log replayed, as the next open replays it).
  tolvex::LogVerdict log = tolvex::LogVerdict::kNothing;
  // The file is open in another program, whose operation the journal may
  // belong to: the file is shown as it is now.
  bool in_flight = false;
  // The file is open in another program (or another object of this one):
  // a journal beside it is that program's, whatever it holds now.
  bool held = false;
  std::string note;  // what stderr is told, "" for nothing
  // Whether the file shown is not the file as it is now.
  bool changed() const {
    return (verdict.changes() || log == tolvex::LogVerdict::kApplies) && !in_flight;
  }
  // Whether the note is worth a line on every command: a voided journal, or
  // one whose operation had completed, is left alone by the next open and
  // is said only by info.
  bool worth_saying() const;
};

// Opens `path` read-only, without a lock, as the next open by the engine
// will leave it: when a journal beside it holds an operation that open will
// undo or finish, *file is a read-only view with the record applied (the
// file itself is never written). The note on the journal goes to io.err
// (when worth saying), or into *shown when given. On failure says why on
// io.err and returns kExitUnreadable; else kExitOk.
int OpenForReading(const std::string& path, Io io, std::unique_ptr<tolvex::File>* file,
                   Shown* shown = nullptr);

// A file opened for reading and checked, as the next open will leave it.
struct Opened {
  std::unique_ptr<tolvex::File> file;
  Shown shown;
  tolvex::CheckReport report;
  bool held_open = false;  // an object of the engine has the file open now
  const Header& header() const { return report.header; }
  bool sound() const { return report.sound(); }
  // Bytes past the slots: room grown ahead, which the holder's close or,
  // after a crash, the next open cuts. Never a fault.
  int64_t room() const { return report.reserve; }
  // "N bytes past the slots, which the next open cuts" (or the holder's
  // close), "" for none.
  std::string RoomText() const;
};

struct OpenOptions {
  bool verdict_on_out = false;  // info and check report "not a data file" on stdout
  bool every_note = false;      // info: also the journal notes not worth saying elsewhere
  bool any_bytes = false;       // salvage: a file not of this format is read too
};

// The one open-and-check step of the commands that read a file: opens it as
// OpenForReading does and checks every structural rule on what the next open
// leaves. A file that cannot be read, or is not a data file of this format,
// is said so and gives kExitUnreadable; any other, sound or damaged, kExitOk
// with *opened filled and the journal's note said on io.err (with the room
// past the slots and the check's notes, but for info and check, which
// report them themselves).
int OpenAndCheck(const std::string& path, Io io, Opened* opened, const OpenOptions& options = {});

// `bytes` (code page 850) as UTF-8 with control characters shown as \xNN,
// so a header field of any content prints on one line.
std::string ShownText(const std::string& bytes);

// What an engine failure means, in English, with the code and its own text:
// "FILE: the file is in use (...) (engine error 1: ...)".
std::string EngineFailure(const Tolvex& db, const std::string& path);

// A header that is not this format's: a wrong signature and counts or sizes
// that describe no file of it; the reason, or "" when it may be one.
std::string NotThisFormat(const Header& h, int64_t length);

}  // namespace tolvex_cli
