// The prototype's index: entry codes and slot numbers in two arrays, with
// insertion and deletion of entries and the free entries kept as a stack
// behind the live ones.
#pragma once

#include <cstdint>

namespace sorvin {

inline constexpr int32_t kMaxEntries = 100;
inline constexpr int8_t kLive = ' ';
inline constexpr int8_t kFree = '*';

// Entry k is (BTree_code[k], BTree_pos[k]): its code and the slot it names.
extern int8_t BTree_code[kMaxEntries];
extern int32_t BTree_pos[kMaxEntries];
// Entries 0 to NRegistros - 1 are live, in logical order; the entry at
// NRegistros is the top of the free stack.
extern int32_t NRegistros;
// Entries that exist; the listing shows entries 0 to NRegTot - 1.
extern int32_t NRegTot;

// Inserts a live entry at `pos` (ab 0, before the entry there) or after it
// (ab 1). Returns 1 and prints "\nError registro no valido" when rejected.
int InsReg(int32_t pos, int8_t ab);

// Removes the live entry at `pos` and pushes its slot on the free stack.
// Returns 1 and prints "\nError registro no valido\n" when rejected.
int DelReg(int32_t pos);

}  // namespace sorvin
