// Keys that send escape sequences, with the bytes a terminal of the xterm
// family (or the Linux console, where said) sends for them. Each must reach
// the program as one key that runs no command.
#pragma once

namespace prueba_test {

struct SequenceKey {
  const char* name;
  const char* bytes;
};

inline constexpr SequenceKey kSequenceKeys[] = {
    {"PgUp", "\x1b[5~"},
    {"PgDn", "\x1b[6~"},
    {"Delete", "\x1b[3~"},
    {"Insert", "\x1b[2~"},
    {"Up", "\x1b[A"},
    {"Down", "\x1b[B"},
    {"Right", "\x1b[C"},
    {"Left", "\x1b[D"},
    {"Up, application mode", "\x1bOA"},
    {"Home", "\x1b[H"},
    {"End", "\x1b[4~"},
    {"F1", "\x1bOP"},
    {"F1, Linux console", "\x1b[[A"},
    {"F5", "\x1b[15~"},
    {"F12", "\x1b[24~"},
    {"Shift+Up", "\x1b[1;2A"},
    {"Shift+Left", "\x1b[1;2D"},
    {"Ctrl+Right", "\x1b[1;5C"},
    {"Shift+F1, older terminals", "\x1bO2P"},
};

}  // namespace prueba_test
