// What the commands share: the output and its errors, texts shown of a
// header, and what engine failures mean.
#include "commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cp850.h"
#include "format/format.h"
#include "inspect/journal_view.h"
#include "inspect/lock_probe.h"
#include "journal/journal.h"
#include "record.h"

namespace tolvex_cli {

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
