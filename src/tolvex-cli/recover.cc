// recover: the way out for a file whose open fails on its journal. Either
// the journal is applied as far as it goes (everything it saved is put back;
// a shift it named without saving, whose stop the file does not show, is
// left as it is), or the file and its journal are set aside together under
// a new name, both kept. Nothing is done without being asked for by name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "commands.h"
#include "format/format.h"
#include "inspect/journal_view.h"
#include "journal/journal.h"
#include "ops/file_lifetime.h"
#include "store/slot_file.h"
#include "tolvex/file.h"

namespace tolvex_cli {
namespace {

constexpr std::string_view kRecoverHelp =
    "Usage: tolvex recover FILE --apply-journal\n"
    "       tolvex recover FILE --set-aside\n"
    "The way out for a file whose next open fails on the journal beside it\n"
    "(FILE-journal), which 'tolvex check FILE' says, with why. Exactly one of:\n"
    "  --apply-journal  put back everything the journal saved, as far as it goes:\n"
    "                   an operation that moved entries without saving them, where\n"
    "                   the file shows no place it stopped, leaves those entries as\n"
    "                   they are (the command names them; 'tolvex check' judges\n"
    "                   them); then the journal is voided and removed\n"
    "  --set-aside      rename FILE and its journal beside them, to\n"
    "                   FILE.set-aside and FILE.set-aside-journal (or -2, -3, ...),\n"
    "                   both kept as they are; FILE is then free for a new file\n"
    "FILE must not be open in another program. Everything is synced before the\n"
    "command returns. Exit 0 done, 1 failed (said why), 2 a usage error (neither\n"
    "option, or both).\n";

struct Place {
  std::string folder, name;
};

Place PlaceOf(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string folder = p.parent_path().string();
  return {folder.empty() ? "." : folder, p.filename().string()};
}

std::string Joined(const Place& p, const std::string& name) {
  return p.folder == "." ? name : p.folder + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool Plain(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Renames without replacing anything at `to`.
bool RenameNew(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag, or a C library without renameat2 (the
  // WebAssembly build's): a second link, then the first removed.
  return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The data file opened for update, locked, as the engine opens it; "" or
// why it cannot be.
std::string OpenLocked(const Place& p, std::unique_ptr<tolvex::Folder>* folder,
                       std::unique_ptr<tolvex::File>* file) {
  if (tolvex::FileSystem::Default()->OpenFolder(p.folder, folder) != tolvex::OpenStatus::kOk) {
    return "its folder cannot be opened";
  }
  (*folder)->SetDurable(true);
  switch ((*folder)->OpenLocked(p.name, file)) {
    case tolvex::OpenStatus::kOk:
      return "";
    case tolvex::OpenStatus::kNotFound:
      return "no such file";
    case tolvex::OpenStatus::kLocked:
      return "the file is in use (another program has it open)";
    default:
      return "the file cannot be opened for writing (permissions, or a read-only disk)";
  }
}

std::string Entries(const tolvex::journal_record::Region& g) {
  const int64_t first = (g.offset - tolvex::kHeaderSize) / g.stride;
  return std::to_string(first) + " to " + std::to_string(first + g.count - 1);
}

int ApplyJournal(const std::string& path, Io io) {
  const Place p = PlaceOf(path);
  std::unique_ptr<tolvex::Folder> folder;
  std::unique_ptr<tolvex::File> file;
  if (const std::string why = OpenLocked(p, &folder, &file); !why.empty()) {
    io.err << "tolvex: " << path << ": " << why << "\n";
    return kExitFault;
  }
  const std::string journal_name = tolvex::JournalName(p.name);
  const std::string journal_path = Joined(p, journal_name);
  if (!Exists(journal_path)) {
    io.out << path << ": no journal beside it: nothing to apply\n";
    return FinishOut(io, kExitOk);
  }
  if (!Plain(journal_path)) {
    io.out << path << ": " << journal_path
           << " is not a plain file of one link: the engine never uses it, and it is left alone\n";
    return FinishOut(io, kExitOk);
  }
  // What the record means for the file, as the next open sees it.
  std::unique_ptr<tolvex::File> probe;
  tolvex::JournalVerdict verdict;
  if (tolvex::FileSystem::Default()->OpenReadOnly(path, &probe) == tolvex::OpenStatus::kOk) {
    verdict = tolvex::ViewThroughJournal(journal_path, &probe);
  }
  using Kind = tolvex::JournalVerdict::Kind;
  const bool gives_back = verdict.changes() || verdict.kind == Kind::kUnusable;
  tolvex::SlotFile data(std::move(file));
  tolvex::Journal journal(folder.get(), journal_name, tolvex::RedoLogName(p.name));
  journal.set_durable(true);
  std::vector<tolvex::journal_record::Region> left;
  if (!tolvex::FileLifetime::RecoverAsFarAsItGoes(journal, data, &left)) {
    journal.Close(true);
    io.err << "tolvex: " << path << ": " << journal_path
           << " could not be applied (a read or a write failed); the file and the journal are "
              "kept as they were found or part-way, and the journal still applies\n";
    return kExitFault;
  }
  journal.Close(false);
  if (!gives_back) {
    io.out << path << ": the journal holds nothing to give back to it (its next open only "
           << "voids it): voided, and the file left as it is\n";
    return FinishOut(io, kExitOk);
  }
  if (left.empty()) {
    io.out << path << ": the journal is applied and voided: the file is as its next open "
           << "leaves it\n";
    return FinishOut(io, kExitOk);
  }
  io.out << path << ": the journal is applied and voided, all but entries " << Entries(left[0]);
  for (size_t i = 1; i < left.size(); ++i) io.out << ", " << Entries(left[i]);
  io.out << ", which it named without saving and are left as they were found; 'tolvex check "
         << path << "' judges them\n";
  return FinishOut(io, kExitOk);
}

int SetAside(const std::string& path, Io io) {
  const Place p = PlaceOf(path);
  std::unique_ptr<tolvex::Folder> folder;
  std::unique_ptr<tolvex::File> file;
  // Held while both move: no engine opens the file between the two names.
  if (const std::string why = OpenLocked(p, &folder, &file); !why.empty()) {
    io.err << "tolvex: " << path << ": " << why << "\n";
    return kExitFault;
  }
  const std::string journal = tolvex::JournalName(path);
  const bool has_journal = Exists(journal);
  if (has_journal && !Plain(journal)) {
    io.err << "tolvex: " << path << ": " << journal
           << " is not a plain file of one link: the engine never uses it, and it is not moved; "
              "nothing was set aside\n";
    return kExitFault;
  }
  // A name free for the file and for its journal alike.
  std::string aside;
  for (int n = 1; aside.empty() && n < 1000; ++n) {
    const std::string name = p.name + ".set-aside" + (n == 1 ? "" : "-" + std::to_string(n));
    const std::string candidate = Joined(p, name);
    if (!Exists(candidate) && !Exists(tolvex::JournalName(candidate))) aside = candidate;
  }
  if (aside.empty()) {
    io.err << "tolvex: " << path << ": no free name to set it aside under\n";
    return kExitFault;
  }
  // The file first: were the journal moved first and the process to die,
  // the next open would find the file without its journal and take it as it is.
  if (!RenameNew(path, aside)) {
    io.err << "tolvex: " << path << ": cannot be renamed to " << aside << ": "
           << std::strerror(errno) << "\n";
    return kExitFault;
  }
  if (has_journal && !RenameNew(journal, tolvex::JournalName(aside))) {
    const int saved = errno;
    io.err << "tolvex: " << path << ": set aside as " << aside << ", but " << journal
           << " cannot be renamed to " << tolvex::JournalName(aside) << ": " << std::strerror(saved)
           << "; rename it by hand before anything opens " << aside << "\n";
    return kExitFault;
  }
  if (!SyncFolder(p.folder)) {
    io.err << "tolvex: " << path << ": set aside, but the folder could not be synced: a power cut "
           << "may undo the renaming\n";
    return kExitFault;
  }
  io.out << path << ": set aside as " << aside
         << (has_journal ? " with its journal, " + tolvex::JournalName(aside) : std::string())
         << "; " << path << " is free for a new file\n";
  return FinishOut(io, kExitOk);
}

class RecoverCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    set.Flag("--apply-journal", &apply_);
    set.Flag("--set-aside", &aside_);
  }
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    if (!OneFile(operands, &file_, error)) return false;
    if (apply_ == aside_) {
      *error = apply_ ? "recover takes --apply-journal or --set-aside, not both"
                      : "recover needs --apply-journal or --set-aside: nothing is done unasked";
      return false;
    }
    return true;
  }
  int Run(Io io) override { return apply_ ? ApplyJournal(file_, io) : SetAside(file_, io); }
  std::string Help() const override { return std::string(kRecoverHelp); }

 private:
  std::string file_;
  bool apply_ = false;
  bool aside_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeRecoverCommand() { return std::make_unique<RecoverCommand>(); }

}  // namespace tolvex_cli
