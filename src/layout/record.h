// DummyStruct, the 71-byte name record of "dummy.fil", and the program header
// that file is created with. The record is stored in a data slot byte for
// byte, so its layout is part of the file format: no gaps, integers
// little-endian two's complement. The static_asserts pin the layout. The
// console program, the tool and the benchmarks all take both from here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tolvex/tolvex.h"

// The one packed struct of the program: its bytes are the stored record.
struct [[gnu::packed]] DummyStruct {
  char nombre[15];     // first name, NUL-terminated
  char apellidos[50];  // surnames, NUL-terminated
  int32_t DNI;         // identity document number
  int16_t Grupo;       // group number
};

static_assert(sizeof(DummyStruct) == 71);
static_assert(offsetof(DummyStruct, nombre) == 0);
static_assert(offsetof(DummyStruct, apellidos) == 15);
static_assert(offsetof(DummyStruct, DNI) == 65);
static_assert(offsetof(DummyStruct, Grupo) == 69);
static_assert(std::endian::native == std::endian::little,
              "records are stored as the little-endian bytes of DummyStruct");

// The header of the program that creates "dummy.fil": "Dummy Prog..." and two
// NULs, version 1.0, 200 zero bytes.
inline YourHeader DummyProgramHeader() {
  YourHeader h{};
  std::memcpy(h.ProgName, "Dummy Prog...", sizeof "Dummy Prog...");
  h.VerHi = 1;
  h.VerLow = 0;
  return h;
}
