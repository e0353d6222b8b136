// prueba: the console program on "dummy.fil". main opens or creates the file,
// draws the main menu and runs the action of each key until key '0' (or the
// end of input, or a signal that asks it to end: Ctrl-C, kill, a hang-up)
// closes the file; status 0 then (or death by that signal), 1 when the open
// fails. A key that sends an escape sequence (PgUp, an arrow, F1...) runs no
// command.
#include <csignal>
#include <cstring>

#include "commands.h"
#include "program.h"

using prueba::cprintf;

void MuestraMenu() {
  prueba::clrscr();
  cprintf("  M E N \xE9   P R I N C I P A L  \r\n");
  cprintf("-------------------------------\r\n");
  cprintf(" 1 Altas          \xB3 nReg:  %ld \r\n", static_cast<long>(DummyBase.Registros()));
  cprintf(" 2 Bajas          \xB3 nRegT: %ld \r\n", static_cast<long>(DummyBase.NRegTotal()));
  cprintf(" 3 Modificaciones \xB3 CReg:  %ld \r\n", static_cast<long>(DummyBase.RegActual()));
  cprintf(" 4 Listar         \xB3     ---    \r\n");
  cprintf(" 5 Cortar Fichero \xB3 _-\xF9 Q.N \xF9-_\r\n");
  cprintf("                  \xB3 \xF9-_ Z.K _-\xF9\r\n");
  cprintf(" 0 Salir al DOS   \xB3     ---     \r\n");
  cprintf("                  \xB3 Z R i      \r\n");
  cprintf(" 6 Ins. Especial  \xB3  a u L     \r\n");
  cprintf(" 7 Ordenar Campo  \xB3   V o e    \r\n");
  cprintf("                  \xB3    o M K   \r\n");
}

int main() {
  // Past the file-size limit a write fails (EFBIG) instead of killing the
  // program, so the engine rolls the operation back and reports code 8.
  std::signal(SIGXFSZ, SIG_IGN);
  bool salir = false;
  DummyBase.MyHeader = DummyProgramHeader();
  // An interactive user takes a record as saved once the menu comes back, so
  // every change reaches the disk before it does.
  DummyBase.SetDurable(true);
  if (DummyBase.AbrirReg("dummy.fil", sizeof(DummyStruct)) != 0) {
    ShowError();
    DummyBase.CerrarReg();
    return 1;
  }
  while (!salir) {
    MuestraMenu();
    int key = prueba::getch();
    if (key == prueba::Console::kEndOfInput) key = '0';  // nothing more will come
    // A key that sent an escape sequence, like every key outside '0' to '8',
    // only redraws the menu.
    switch (key - '0') {
      case 0:
        salir = true;
        break;
      case 1:
        Altas();
        break;
      case 2:
        Bajas();
        break;
      case 3:
        Modificar();
        break;
      case 4:
        Listar();
        break;
      case 5:
        DummyBase.ShortReg();
        break;
      case 6:
        Insertar_Especial();
        break;
      case 7:
        DummyBase.SortReg(fcmp);
        break;
      case 8:
        RellenaBase();
        break;
      default:
        break;
    }
  }
  // The close syncs the file; when that fails the last changes may not be on
  // the disk, which the error and the exit status say.
  const bool closed = DummyBase.Close() == 0;
  if (!closed) ShowError();
  // A signal ended the input: the file is closed as for key '0', and nothing
  // is left beside it; the program then ends by the signal.
  if (prueba::EndSignal() != 0) prueba::EndBySignal();
  return closed ? 0 : 1;
}
