// The console program's 71-byte name record and its program header, and the
// conversion of a record to and from text fields (UTF-8) for dumping and
// loading.
//
// Byte layout, little-endian, no gaps: nombre (15 bytes, NUL-terminated) at 0,
// apellidos (50, NUL-terminated) at 15, DNI (int32) at 65, Grupo (int16) at 69.
// Text inside a record is code page 850. A record made here is zero-filled
// behind its texts, so equal fields give equal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvex.h"

namespace tolvex_cli {

inline constexpr int32_t kDummySize = 71;
inline constexpr size_t kNombreWidth = 15;
inline constexpr size_t kApellidosWidth = 50;
inline constexpr int kOffApellidos = 15;
inline constexpr int kOffDni = 65;
inline constexpr int kOffGrupo = 69;

struct DummyRecord {
  std::string nombre;  // CP850, at most kNombreWidth - 1 bytes, no NUL
  std::string apellidos;
  int32_t dni = 0;
  int16_t grupo = 0;
};

// A text field without a NUL within its width is taken whole.
DummyRecord DecodeDummy(const uint8_t* rec);
void EncodeDummy(const DummyRecord& r, uint8_t out[kDummySize]);

// The header the console program writes into the files it creates.
YourHeader DummyProgramHeader();

// Column names, as the first CSV row and the JSON keys.
const std::vector<std::string>& DummyColumns();
// nombre and apellidos in UTF-8, DNI and Grupo in decimal.
std::vector<std::string> DummyFields(const DummyRecord& r);
// The record that text fields describe, or why they describe none: a wrong
// number of fields, a text too long or with a character code page 850 lacks,
// a number that is malformed or out of range.
std::optional<DummyRecord> ParseDummyFields(const std::vector<std::string>& fields,
                                            std::string* error);

}  // namespace tolvex_cli
