// Compaction: placeholder until it is written.
#include "tolvex.h"

int Tolvex::ShortReg() { return 0; }
