// Up to a thousand records of a file, to guess its layout from: live ones;
// deleted ones when it has no other; what salvage reads of a damaged file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace tolvex_cli {

// The sample of `f` (opened and checked, its record size sound). False with
// `error` when a read fails.
bool SampleRecords(const Opened& f, std::vector<std::vector<uint8_t>>* sample, std::string* error);

}  // namespace tolvex_cli
