// recover: the way out for a file whose open fails on its journal.
#pragma once

#include <string>

#include "io.h"

namespace tolvex_cli {

enum class RecoverWay {
  kApplyJournal,  // put back all the journal saved, as far as it goes, and void it
  kSetAside,      // rename the file and its journal beside them, both kept
};

// Recovers `path` the way asked: kExitOk done, kExitFault failed (said on
// io.err).
int RecoverFile(const std::string& path, RecoverWay way, Io io);

}  // namespace tolvex_cli
