// The order `sort(fields=...)` gives: field by field, each ascending or
// descending, compared in C++ so the sort runs without the GIL. Texts compare
// by their code page 850 bytes up to the first NUL (as the old programs'
// strcmp did), raw bytes byte by byte, numbers by value with NaN after every
// other float.
#pragma once

#include <cstdint>
#include <vector>

#include "layout.h"

namespace tolvex_python {

struct SortKey {
  tolvex_cli::Column column;
  bool descending = false;
};

// Negative when record a orders before b, 0 when the keys are equal.
int CompareRecords(const std::vector<SortKey>& keys, const uint8_t* a, const uint8_t* b);

}  // namespace tolvex_python
