/*
 * Compares two raw records key by key, reading each field at its column's offset without making
 * Python objects. The first key that differs decides, and later keys only break ties.
 */
#include "order.h"

#include <cmath>
#include <cstring>

#include "values.h"

namespace tolvex_python {
namespace {

template <class T>
int Sign(T a, T b) {
  // Comparing instead of subtracting cannot overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareField(const tolvex_cli::Column& c, const uint8_t* a, const uint8_t* b) {
  using tolvex_cli::Kind;
  switch (c.kind) {
    case Kind::kText: {
      const uint8_t* p = a + c.offset;
      const uint8_t* q = b + c.offset;
      for (int32_t i = 0; i < c.size; ++i) {
        // The bytes are unsigned, so 0x82 sorts after 'z' (0x7A).
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
        if (p[i] == 0) return 0;
      }
      return 0;
    }
    case Kind::kBytes:
      return std::memcmp(a + c.offset, b + c.offset, static_cast<size_t>(c.size));
    case Kind::kInt:
    case Kind::kUInt:
      return Sign(tolvex_cli::IntValue(c, a), tolvex_cli::IntValue(c, b));
    case Kind::kFloat: {
      const double x = tolvex_cli::FloatValue(c, a);
      const double y = tolvex_cli::FloatValue(c, b);
      // Plain < would make NaN equal to every number and spoil the sort's ordering. Here NaN
      // against 3.0 is Sign(true, false) = 1, and two NaNs give 0.
      if (std::isnan(x) || std::isnan(y)) return Sign(std::isnan(x), std::isnan(y));
      return Sign(x, y);
    }
  }
  return 0;
}

}  // namespace

int CompareRecords(const std::vector<SortKey>& keys, const uint8_t* a, const uint8_t* b) {
  for (const SortKey& k : keys) {
    const int r = CompareField(k.column, a, b);
    // Descending reverses the whole result, so NaN then comes first.
    if (r != 0) return k.descending ? -r : r;
  }
  return 0;
}

}  // namespace tolvex_python
