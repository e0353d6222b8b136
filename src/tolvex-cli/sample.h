// Up to a thousand records of a file, to guess its layout from: live ones,
// then deleted ones (of the same shape); what salvage reads of a damaged
// file, or of records of another size than the header's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace tolvex_cli {

// The sample of `f` (opened and checked), of records of `record_size` bytes
// (0: the header's, which must then be sound). False with `error` when a
// read fails.
bool SampleRecords(const Opened& f, std::vector<std::vector<uint8_t>>* sample, std::string* error,
                   int32_t record_size = 0);

}  // namespace tolvex_cli
