// Dispatch from the command line to a command, and what the commands share:
// opening a file for reading and showing stored text.
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cp850.h"

namespace tolvex_cli {

int Run(int argc, const char* const* argv, Io io) {
  Options o;
  std::string error;
  if (!ParseArgs(argc, argv, &o, &error)) {
    io.err << "tolvex: " << error << "\nRun 'tolvex --help' for usage.\n";
    return kExitUnreadable;
  }
  if (o.help) {
    io.out << HelpText(o.command);
    return kExitOk;
  }
  switch (o.command) {
    case Command::kInfo:
      return RunInfo(o, io);
    case Command::kCheck:
      return RunCheck(o, io);
    case Command::kDump:
      return RunDump(o, io);
    case Command::kLoad:
      return RunLoad(o, io);
    case Command::kNone:
      break;
  }
  return kExitUnreadable;
}

int OpenForReading(const std::string& path, Io io, std::unique_ptr<tolvex::File>* file) {
  const tolvex::OpenStatus st = tolvex::FileSystem::Default()->OpenReadOnly(path, file);
  if (st == tolvex::OpenStatus::kOk) return kExitOk;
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

}  // namespace tolvex_cli
