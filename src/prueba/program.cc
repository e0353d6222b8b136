// Definitions of the program-wide objects, in their fixed order, and of the
// console they share.
#include "program.h"

#include <cstdarg>

#include "cp850.h"

DummyStruct dummy;
Tolvex DummyBase;

namespace prueba {

Console& Con() {
  // Function statics: made after DummyBase and destroyed before it, on
  // return from main and on exit() alike; the terminal outlives the console.
  static PosixTerminal terminal;
  static Console console(terminal, cp850::LocaleIsUtf8());
  return console;
}

void cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Con().VPrintf(format, args);
  va_end(args);
}

}  // namespace prueba
