// The program-wide objects of prueba and the console calls its commands use.
// `dummy` and `DummyBase` have static storage and start zero-filled; the
// console is made on first use and torn down at exit, after flushing its
// output and putting the terminal back as it was found.
#pragma once

#include <initializer_list>
#include <string_view>

#include "console.h"
#include "record.h"
#include "tolvex/tolvex.h"

extern DummyStruct dummy;  // the one record buffer of every command
extern Tolvex DummyBase;   // the database object on "dummy.fil"

namespace prueba {

// The console on standard input and output, in the user's locale.
Console& Con();

inline void clrscr() { Con().Clrscr(); }
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline int getch() { return Con().Getch(); }
inline int scan(std::string_view format, std::initializer_list<ScanTarget> targets) {
  return Con().Scan(format, targets);
}
inline bool LastScanCutByEnd() { return Con().LastScanCutByEnd(); }
inline void DiscardInput() { Con().DiscardInput(); }
[[noreturn]] inline void Exit(int status) { Con().Exit(status); }
inline int EndSignal() { return Con().EndSignal(); }
[[noreturn]] inline void EndBySignal() { Con().EndBySignal(); }

}  // namespace prueba
