// Sorting: placeholder until it is written.
#include "tolvex.h"

int Tolvex::SortReg(Compare) { return 1; }
int Tolvex::SortRegi(Compare, int32_t, int32_t) { return 1; }
