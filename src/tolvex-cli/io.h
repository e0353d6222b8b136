// What a command runs on (its streams, and the file system the engine opens
// files through) and the exit statuses it ends with.
#pragma once

#include <istream>
#include <ostream>

#include "tolvex/file.h"

namespace tolvex_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitUnreadable = 2;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Where the engine opens the files a command changes; null for the real
  // file system (a test puts a fault double here).
  tolvex::FileSystem* fs = nullptr;
};

// Flushes io.out; a failed write is an error with a message (and errno, or
// `write_errno` of a write that failed before).
int FinishOut(Io io, int status, int write_errno = 0);

}  // namespace tolvex_cli
