// Creates a data file with the installed engine, stores one record, reads it
// back and prints it: "records 1: abc" on success.
#include <cstdio>

#include "tolvex.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Tolvex db;
  const char rec[4] = "abc";
  char back[4] = {};
  if (db.AbrirReg(argv[1], sizeof rec) != 0 || db.InsReg(rec, 0, 0) != 0 ||
      db.LeeReg(back, 0) != 0) {
    std::printf("engine error %d\n", db.lError);
    return 1;
  }
  std::printf("records %d: %s\n", static_cast<int>(db.Registros()), back);
  db.CerrarReg();
  return 0;
}
