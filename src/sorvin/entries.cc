// Insertion and deletion of index entries on the in-memory arrays.
#include "entries.h"

#include "text_out.h"

namespace sorvin {

// Entries 1 to 11 carry values but lie outside both counts.
int8_t BTree_code[kMaxEntries] = {'*', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '*', '*', '*'};
int32_t BTree_pos[kMaxEntries] = {10, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 11};
int32_t NRegistros = 0;
int32_t NRegTot = 1;

namespace {

void CopyEntry(int32_t from, int32_t to) {
  BTree_code[to] = BTree_code[from];
  BTree_pos[to] = BTree_pos[from];
}

}  // namespace

int InsReg(int32_t pos, int8_t ab) {
  const int32_t n = NRegistros;
  // Any position is taken on an empty list. A full array, or a method other
  // than 0 or 1, would have the entry written outside the arrays: turned away too.
  const bool accepted = n == 0 || (pos >= 0 && pos <= n - 1);
  if (!accepted || n >= kMaxEntries || ab < 0 || ab > 1) {
    WriteText("\nError registro no valido");
    return 1;
  }
  NRegistros = n + 1;

  int32_t dir_libre = n;
  if (NRegTot - n > 0) {
    dir_libre = BTree_code[n] == kFree ? BTree_pos[n] : n + 1;
  }

  // pos is unchecked on an empty list, so the sum is taken in unsigned
  // arithmetic, where it cannot overflow; there n is 0 and nothing moves.
  const uint32_t target = static_cast<uint32_t>(pos) + static_cast<uint32_t>(ab);
  for (int32_t avance = n; target < static_cast<uint32_t>(avance); --avance) {
    CopyEntry(avance - 1, avance);
  }
  const int32_t at = n == 0 ? 0 : static_cast<int32_t>(target);
  BTree_code[at] = kLive;
  BTree_pos[at] = dir_libre;
  return 0;
}

int DelReg(int32_t pos) {
  const int32_t n = NRegistros;
  if (pos < 0 || pos > n - 1) {
    WriteText("\nError registro no valido\n");
    return 1;
  }
  NRegistros = n - 1;

  const int32_t old_dir = BTree_pos[pos];
  for (int32_t avance = pos; avance < n - 1; ++avance) {
    CopyEntry(avance + 1, avance);
  }
  BTree_code[n - 1] = kFree;
  BTree_pos[n - 1] = old_dir;
  return 0;
}

}  // namespace sorvin
