// check: every structural rule of a file, one line a fault, and a last line
// that calls it sound or damaged.
#include "command.h"
#include "commands.h"

namespace tolvex_cli {
namespace {

// Judges each file by the state the next open will leave it in, prints its faults and notes on
// standard output and closes with one verdict line. CheckCommand gathers the files in Finish and
// Run passes them one at a time to Check, which draws both the fault report and the journal's
// state from a single OpenAndCheck call. Exit 0 needs a report without faults and nothing pending
// from the journal or another program.
constexpr std::string_view kCheckHelp =
    "Usage: tolvex check FILE...\n"
    "Checks the counts, the code of every live and free entry, that every slot is\n"
    "named by exactly one entry, and the file length. Each fault is one line,\n"
    "'entry K: ...' or 'file: ...'; then a last line says sound or damaged.\n"
    "The file is only read. Exit 0 sound, 1 damaged, 2 unreadable or not a data\n"
    "file of this format. When a journal beside FILE holds an operation the next\n"
    "open will undo or finish, FILE is checked as that open will leave it (the\n"
    "journal applied to a read-only view) and is not called sound: exit 1.\n"
    "Several FILEs: a block each, starting with 'FILE:', and the worst exit\n"
    "status (2 over 1 over 0).\n";

struct CheckArgs {
  std::string file;
};

int Check(const CheckArgs& o, Io io) {
  Opened f;
  OpenOptions options;
  options.verdict_on_out = true;
  // Even this early return goes through FinishOut, because verdict_on_out puts the "not a data
  // file" answer on standard output, where a failed write must still be noticed.
  if (OpenAndCheck(o.file, io, &f, options) != kExitOk) return FinishOut(io, kExitUnreadable);
  const tolvex::CheckReport& r = f.report;
  const Shown& shown = f.shown;
  for (const tolvex::Violation& v : r.violations) {
    // A negative entry number marks a fault of the file as a whole; entry 0 is a real entry and
    // prints as "entry 0".
    io.out << (v.entry < 0 ? std::string("file") : "entry " + std::to_string(v.entry)) << ": "
           << v.what << "\n";
  }
  if (r.unlisted > 0) io.out << "... and " << r.unlisted << " more faults\n";
  for (const std::string& note : r.notes) io.out << "note: " << note << "\n";
  const std::string counts = std::to_string(r.header.NRegistros) + " records in " +
                             std::to_string(r.header.NRegTotal) + " slots";
  const std::string room = f.room() > 0 ? "; " + f.RoomText() : "";
  if (!r.sound()) {
    // The report lists some faults and only counts the rest: 20 listed with 5 unlisted are
    // announced as 25.
    const int64_t faults = static_cast<int64_t>(r.violations.size()) + r.unlisted;
    io.out << o.file << ": damaged" << (shown.changed() ? " as the next open will leave it" : "")
           << ", " << faults << (faults == 1 ? " fault" : " faults") << room << "\n";
    return FinishOut(io, kExitFault);
  }
  // Sound is said only of a file that the next open leaves as it is, but
  // for the room past its slots, which holds no record.
  if (shown.changed()) {
    io.out << o.file << ": sound as the next open will leave it (" << counts
           << "), but not as it is now: that open changes it first\n";
  } else if (shown.in_flight) {
    // changed() is false while in_flight is set, so a file another program is working on lands
    // here, even with an applicable journal.
    io.out << o.file << ": sound as it is now (" << counts
           << "), but an operation on it is in flight\n";
  } else if (shown.verdict.kind == tolvex::JournalVerdict::Kind::kUnusable) {
    io.out << o.file << ": sound as it is now (" << counts << "), but its next open fails\n";
  } else {
    io.out << o.file << ": sound, " << counts << room << "\n";
    return FinishOut(io, kExitOk);
  }
  // The three qualified verdicts above end here: no fault was found, yet the status is 1.
  return FinishOut(io, kExitFault);
}

class CheckCommand : public Command {
 public:
  void Declare(OptionSet&) override {}
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    return SomeFiles(operands, &files_, error);
  }
  int Run(Io io) override {
    return EachFile(
        files_, io, [&](const std::string& file) { io.out << file << ":\n"; },
        [&](const std::string& file) { return Check({file}, io); });
  }
  std::string Help() const override { return std::string(kCheckHelp); }

 private:
  std::vector<std::string> files_;
};

}  // namespace

std::unique_ptr<Command> MakeCheckCommand() { return std::make_unique<CheckCommand>(); }

}  // namespace tolvex_cli
