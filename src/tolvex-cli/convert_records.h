// The records of a planned source, in order: a sound file's live records,
// or what salvage reads of a damaged one (its notes to `notes`).
#pragma once

#include <ostream>
#include <string>

#include "convert_sources.h"
#include "records.h"

namespace tolvex_cli {

struct SourceRead {
  bool ok = true;  // false: a read failed, or visit stopped
  int64_t records = 0;
  int64_t skipped = 0;  // salvage: entries and slots passed over
  std::string error;
};

SourceRead ReadSource(const ConvertSource& s, const Visit& visit, std::ostream& notes);

}  // namespace tolvex_cli
