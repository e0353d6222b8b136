// Must not compile: a sort comparison that returns bool (a "less than")
// would sort nothing, since the sort reads the sign of an int. With
// -DINT_COMPARISON the same program, its comparison returning int, compiles.
#include <cstring>

#include "tolvex/database.h"

int main() {
  Tolvex db;
  tolvex::Database handle;
#ifdef INT_COMPARISON
  auto cmp = [](const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  };
#else
  auto cmp = [](const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
  };
#endif
  return db.SortReg(cmp) + handle.Sort(cmp);
}
