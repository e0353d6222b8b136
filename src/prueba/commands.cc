// The record maintenance commands. Every database failure but that of the
// insertion at a chosen position ends the program with status 1, after the
// code and message are shown and the file is closed. A record that the end
// of input cut short is neither appended nor written over a found one.
#include "commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "program.h"

using prueba::cprintf;

void ShowError() {
  cprintf("\r\nSe producio un error: %d", DummyBase.lError);
  cprintf("\r\n%s\r\n", DummyBase.cError);
}

namespace {

[[noreturn]] void Fail() {
  ShowError();
  DummyBase.CerrarReg();
  prueba::Exit(1);
}

// Fills `dummy` from one formatted read; fields the input does not supply
// keep what the buffer held. Returns false, with `dummy` as it was, when the
// end of input cut the record short: no record was typed then, and none may
// be stored.
bool ReadRecord() {
  cprintf("\r\nIntroduzca: ( nombre, apellidos, DNI, Grupo ) \r\n");
  DummyStruct typed = dummy;
  // The packed members cannot be pointed to; the numbers go through locals.
  int32_t dni = typed.DNI;
  int16_t grupo = typed.Grupo;
  prueba::scan("%14s %49s %ld %d", {typed.nombre, typed.apellidos, &dni, &grupo});
  if (prueba::LastScanCutByEnd()) return false;
  typed.DNI = dni;
  typed.Grupo = grupo;
  dummy = typed;
  return true;
}

// The precisions keep a record read from a damaged file, whose name has no
// NUL, inside its fields; for every well-formed record they change nothing.
void PrintRecord() {
  cprintf("%14.15s  %40.50s  %5ld %5d\n\r", dummy.nombre, dummy.apellidos,
          static_cast<long>(dummy.DNI), dummy.Grupo);
}

// Reads a name into `nombre` (80 bytes) and searches for it. A name that
// could not be read, because the input ended, finds no record.
bool ReadAndFind(char (&nombre)[80]) {
  if (prueba::scan("%14s", {nombre}) < 1 || Busca(nombre) != 0) {
    cprintf("\r\nFichero no se encuentra en la base");
    prueba::getch();
    return false;
  }
  return true;
}

}  // namespace

void Altas() {
  if (!ReadRecord()) return;
  if (DummyBase.InsReg(&dummy, DummyBase.Registros(), 1) != 0) Fail();
}

void Insertar_Especial() {
  // A record the end of input cut short leaves no position to read either,
  // so the insertion below is refused and reported.
  ReadRecord();
  prueba::DiscardInput();
  cprintf("\r\nIntroduzca donde y por donde insertar (1==ARRIBA)(0==ABAJO): ");
  int16_t Adonde = 0;
  int16_t PorDonde = 0;
  if (prueba::scan("%d %d", {&Adonde, &PorDonde}) < 2) {
    // Not both read: position -1 before (method 0) is refused for every
    // base, so the insertion is reported as rejected like any bad position.
    Adonde = -1;
    PorDonde = 0;
  }
  prueba::DiscardInput();
  const int8_t metodo = PorDonde == 1 ? 1 : 0;
  if (DummyBase.InsReg(&dummy, Adonde, metodo) != 0) {
    ShowError();
    cprintf("\r\nRegistros aun abiertos, condici\xA2n metaestable");
    // The report stays until a key is pressed, as the one of a name not
    // found does: the menu would otherwise clear it at once.
    prueba::getch();
  }
}

int Busca(const char* nombre) {
  int enc = 1;
  for (int32_t i = 0; i < DummyBase.Registros() && enc != 0; ++i) {
    if (DummyBase.LeeReg(&dummy, i) != 0) Fail();
    if (std::strcmp(dummy.nombre, nombre) == 0) enc = 0;
  }
  return enc;
}

void Bajas() {
  char nombTMP[80] = {};
  cprintf("\r\nIntroduzca nombre a eliminar: ");
  if (!ReadAndFind(nombTMP)) return;
  if (DummyBase.LeeReg(&dummy, DummyBase.RegActual()) != 0) Fail();
  PrintRecord();
  // Only the space bar keeps the record; so does the end of input, where no
  // key was pressed at all. A key that sent an escape sequence is another key.
  const int key = prueba::getch();
  if (key == ' ' || key == prueba::Console::kEndOfInput) return;
  if (DummyBase.DelReg(DummyBase.RegActual()) != 0) Fail();
}

void Modificar() {
  char nombTMP[80] = {};
  cprintf("\r\nIntroduzca nombre a modificar: ");
  if (!ReadAndFind(nombTMP)) return;
  if (!ReadRecord()) return;
  if (DummyBase.EscribeReg(&dummy, DummyBase.RegActual()) != 0) Fail();
}

void Listar() {
  cprintf("    Nombre                        Apelidos                       D.N.I  Grupo \n\r");
  cprintf("------------------------------------------------------------------------------\n\r");
  for (int32_t i = 0; i < DummyBase.Registros(); ++i) {
    if (DummyBase.LeeReg(&dummy, i) != 0) Fail();
    PrintRecord();
  }
  prueba::getch();
}

void RellenaBase() {
  cprintf("\r\nRellenando base con 800 fichas. Por favor, espere...");
  for (int16_t ficha = 0; ficha < 800; ++ficha) {
    std::snprintf(dummy.nombre, sizeof dummy.nombre, "P%03d", 800 - ficha);
    std::snprintf(dummy.apellidos, sizeof dummy.apellidos, "P%03d", ficha);
    dummy.DNI = ficha;
    dummy.Grupo = ficha;
    if (DummyBase.InsReg(&dummy, ficha, 1) != 0) Fail();
  }
}

int fcmp(const void* A, const void* B) {
  // Bounded by the record, in case a damaged record holds no NUL; strncmp
  // compares as unsigned bytes like strcmp.
  return std::strncmp(static_cast<const char*>(A), static_cast<const char*>(B),
                      sizeof(DummyStruct));
}
