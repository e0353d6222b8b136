// The data file's structures as the engine holds them in memory: the file
// header, the creating program's header inside it and an index entry. They
// belong to the format layer (format/format.h encodes and decodes them, field
// by field, little-endian); they are public because the API hands them out.
#pragma once

#include <cstdint>

namespace tolvex {

// Header of the creating program, stored inside the file header (217 bytes).
// The engine copies it in when it creates a file and never interprets it.
struct YourHeader {
  char ProgName[15];
  int8_t VerHi;
  int8_t VerLow;
  char Other[200];
};

// The file header (245 bytes at offset 0). The struct is the in-memory copy;
// the file's bytes are encoded field by field (little-endian, unaligned).
struct Header {
  char NBD[13];  // signature, NUL-terminated
  int8_t Eof_Code;
  int8_t VerHi;   // format major version, checked on open
  int8_t VerLow;  // format minor version, never checked
  YourHeader MyHeader;
  int32_t NRegistros;  // live records
  int32_t NRegTotal;   // slots in the file, live and free
  int32_t SizeReg;     // record size in bytes
};

// A 5-byte index entry: code ' ' (live) or '*' (free), and the data slot it owns.
struct BTree {
  int8_t code;
  int32_t pos;
};

}  // namespace tolvex

// The global names of these structures, asked for with -DTOLVEX_GLOBAL_NAMES
// (see tolvex.h).
#ifdef TOLVEX_GLOBAL_NAMES
using tolvex::BTree;
using tolvex::Header;
using tolvex::YourHeader;
#endif
