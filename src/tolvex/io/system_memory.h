// How much memory the process may still take: the system's MemAvailable,
// or the memory limit of the process's control group where that is lower.
#pragma once

#include <cstdint>

namespace tolvex {

// Bytes, or -1 where neither can be read.
int64_t SystemMemoryAvailable();

}  // namespace tolvex
