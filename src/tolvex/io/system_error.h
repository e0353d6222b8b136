// The system's own words for an errno value, for the English failure texts.
#pragma once

#include <cstddef>

namespace tolvex {

// The text of `err` (strerror_r's, safe from any thread), in `buf` of `n`
// bytes or a static string; never null.
const char* SystemErrorWords(int err, char* buf, size_t n);

}  // namespace tolvex
