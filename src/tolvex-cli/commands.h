// The tool's commands, run on streams so they can be driven from a test as
// from main. Exit statuses: 0 success, 1 a damaged file, faulty input or an
// engine failure, 2 a usage error or a file that cannot be read.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "args.h"
#include "file.h"

namespace tolvex_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitUnreadable = 2;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Parses the command line and runs the command it names.
int Run(int argc, const char* const* argv, Io io);

int RunInfo(const Options& o, Io io);
int RunCheck(const Options& o, Io io);
int RunDump(const Options& o, Io io);
int RunLoad(const Options& o, Io io);

// Opens `path` read-only, without a lock. On failure says why on io.err
// and returns kExitUnreadable; else kExitOk.
int OpenForReading(const std::string& path, Io io, std::unique_ptr<tolvex::File>* file);

// `bytes` (code page 850) as UTF-8 with control characters shown as \xNN,
// so a header field of any content prints on one line.
std::string ShownText(const std::string& bytes);

}  // namespace tolvex_cli
