// The record maintenance commands of the main menu, the name search they
// share and the comparison the menu's sort uses. Every command works on the
// program-wide `dummy` and `DummyBase` and keeps no state between calls.
#pragma once

// Prints the code and the message of the last database failure.
void ShowError();
// Reads a record and appends it behind the last one.
void Altas();
// Reads a name, shows the first record with it and deletes it unless the
// user presses the space bar.
void Bajas();
// Reads a name, then a whole new record, and overwrites the first record
// with that name.
void Modificar();
// Prints a heading and every record in logical order, then waits for a key.
void Listar();
// Reads a record, a position and a method and inserts the record there; a
// refused insertion is reported, stays shown until a key is pressed, and the
// program goes on.
void Insertar_Especial();
// Inserts 800 generated records from position 0 on.
void RellenaBase();
// Reads the records from position 0 on into `dummy` until one has exactly
// the name `nombre`: 0 when found (then RegActual() is its position), else 1.
int Busca(const char* nombre);
// Orders records by name in unsigned byte order.
int fcmp(const void* A, const void* B);
