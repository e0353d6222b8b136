// Dispatch from the command line to a command, and what the commands share:
// opening a file for reading, the output and its errors, layouts, and what
// engine failures mean.
#include "commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "cp850.h"
#include "format/format.h"
#include "inspect/journal_view.h"
#include "journal/journal.h"
#include "record.h"

namespace tolvex_cli {

namespace {

int RunCommand(const Options& o, Io io) {
  switch (o.command) {
    case Command::kInfo:
      return RunInfo(o, io);
    case Command::kCheck:
      return RunCheck(o, io);
    case Command::kDump:
      return RunDump(o, io);
    case Command::kSchema:
      return RunSchema(o, io);
    case Command::kLayout:
      return RunLayout(o, io);
    case Command::kLoad:
      return RunLoad(o, io);
    case Command::kNone:
    case Command::kHelp:
      break;
  }
  return kExitUnreadable;
}

}  // namespace

int Run(int argc, const char* const* argv, Io io) {
  Options o;
  std::string error;
  if (!ParseArgs(argc, argv, &o, &error)) {
    io.err << "tolvex: " << error << "\nRun 'tolvex --help' for usage.\n";
    return kExitUnreadable;
  }
  if (o.version || o.help) {
    // A text longer than the stream's buffer fails while it is written.
    errno = 0;
    io.out << (o.version ? VersionText() : HelpText(o.command));
    return FinishOut(io, kExitOk, io.out ? 0 : errno);
  }
  // A file can claim more than the process may hold (a sparse file whose
  // header counts billions of slots, under a memory limit): said so, not
  // an abort.
  try {
    return RunCommand(o, io);
  } catch (const std::bad_alloc&) {
    io.err << "tolvex: " << (o.file.empty() ? std::string("input") : o.file)
           << ": not enough memory: what it claims does not fit in the memory this process may "
              "use\n";
    return kExitUnreadable;
  }
}

int FinishOut(Io io, int status, int write_errno) {
  errno = 0;
  io.out.flush();
  if (!io.out) {
    const int saved = write_errno != 0 ? write_errno : errno;
    io.err << "tolvex: writing standard output failed"
           << (saved != 0 ? std::string(": ") + std::strerror(saved) : std::string()) << "\n";
    return kExitFault;
  }
  return status;
}

std::string ShownText(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += cp850::ToUtf8(std::string_view(&c, 1));
    }
  }
  return out;
}

std::string EngineFailure(const Tolvex& db, const std::string& path) {
  // The engine's own English text, made precise where the tool can see more:
  // why a file could not be opened.
  std::string what = TolvexErrorText(db.lError);
  if (db.lError == kTolvexCannotInit) {
    if (tolvex::HeldOpen(path)) {
      what = "the file is in use (another program, or another object of this one, has it open)";
    } else if (::access(path.c_str(), F_OK) == 0) {
      what = "the file cannot be opened for writing (permissions, or a read-only disk)";
    } else {
      what = "the file cannot be created (permissions, a missing folder, or a full disk)";
    }
  }
  return path + ": " + what + " (engine error " + std::to_string(int{db.lError}) + ": " +
         cp850::ToUtf8(db.cError) + ")";
}

std::string NotThisFormat(const Header& h, int64_t length) {
  if (std::memcmp(h.NBD, tolvex::kSignature, sizeof h.NBD) == 0) return "";
  // Exactly the header and its slots: a file of this format with another signature.
  if (tolvex::HeaderFaults(h, length) == tolvex::kHeaderFits &&
      tolvex::FileLength(h.NRegTotal, h.SizeReg) == length) {
    return "";
  }
  return "not a data file of this format: it does not start with the signature "
         "\"Tolvex::QN::\", and its counts and record size describe no such file";
}

}  // namespace tolvex_cli
