// Tolvex: fixed-size records in one binary data file.
//
// The file is a 245-byte Header followed by slots; slot k is the 5-byte index
// entry k (a BTree) and room for one record of SizeReg bytes. Entry k gives the
// record at logical position k by naming the data slot that holds its bytes,
// so inserting, deleting and sorting move 5-byte entries and never record data.
// Live entries (code ' ') stand first, in logical order; free entries (code
// '*') follow as a stack whose top, at index NRegistros, is reused first.
//
// Every operation that can fail returns 0 on success and 1 on failure, with the
// code in lError and its message (CP850) in cError; a success clears neither.
// The in-memory counts and RegActual() never run ahead of a header that could
// not be written: an operation that fails on an I/O error (code 8) leaves them
// as they were before the call. The object keeps no index in memory, only the
// header, and holds an exclusive lock on its file while it is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "file.h"

namespace tolvex {
class FileSystem;
class Journal;
class SlotFile;
}  // namespace tolvex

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

// The codes lError takes, with the Spanish text ObtenError puts in cError and
// what each means in English (TolvexErrorText).
enum TolvexError : int8_t {
  kTolvexOk = 0,            // "No hay errores": no failure yet
  kTolvexCannotInit = 1,    // "Imposible inicializar base de datos": cannot open,
                            // create or lock the file
  kTolvexCannotOpen = 2,    // "No se puede abrir el fichero": no operation sets it
  kTolvexIncompatible = 3,  // "Version de fich. incompatible": another record size or
                            // format version, or a damaged file
  kTolvexBadPosition = 4,   // "No se pudo acceder a esa posición.": no record there
  kTolvexNotInUse = 5,      // "No hay base de datos en uso...": no file is open
  kTolvexSizeMismatch = 6,  // "Tamaños de estructuras no coinciden": no operation sets it
  kTolvexNoMemory = 7,      // "Memoria insuficiente. Operación cancelada"
  kTolvexIoError = 8,       // "Acceso de operacion no permitida.": a read, write or cut
                            // of the file failed; what the call wrote is rolled back
};

// The English text of an error code, for reports in English; "unknown error"
// for a code outside 0 to 8. The text is static and never changes.
TOLVEX_EXPORT const char* TolvexErrorText(int code);

class TOLVEX_EXPORT Tolvex {
 public:
  using Compare = int (*)(const void*, const void*);

  int8_t lError;        // code of the last failure, 0 to 8
  char cError[80];      // its message, NUL-terminated CP850
  YourHeader MyHeader;  // the using program's header, copied into new files

  // Copies the message of `code` (0 to 8) into cError; other codes are ignored.
  void ObtenError(int code);

  int32_t Registros() const;  // live records of the file in use or last used
  int32_t NRegTotal() const;  // slots, live and free
  int32_t RegActual() const;  // logical position the last operation touched

  Tolvex();
  // The same, with the file access of `fs` (which must outlive the object).
  explicit Tolvex(tolvex::FileSystem* fs);
  ~Tolvex();
  Tolvex(const Tolvex&) = delete;
  Tolvex& operator=(const Tolvex&) = delete;

  // Opens `file` for records of `sizereg` bytes, or creates it with a fresh
  // header when it does not exist. Codes: 1 cannot open, create or lock;
  // 3 record size or format version differs, or the file is damaged.
  int AbrirReg(const char* file, int32_t sizereg);
  // Syncs and closes the file in use, releasing its lock; otherwise nothing.
  void CerrarReg();

  // Overwrites / reads the record at logical position `pos` (SizeReg bytes).
  int EscribeReg(const void* dato, int32_t pos);
  int LeeReg(void* dato, int32_t pos);
  // Inserts a record at `pos` (ab = 0) or right after the record at `pos`
  // (ab = 1), reusing the most recently freed slot when there is one.
  int InsReg(const void* dato, int32_t pos, int8_t ab);
  // Deletes the record at `pos`; its slot becomes the top free entry.
  int DelReg(int32_t pos);
  // Moves live data into the lowest slots and cuts the free slots off.
  int ShortReg();
  // Sorts the live records by `fcmp` (negative: first orders before second).
  int SortReg(Compare fcmp);
  // Sorts the logical positions izquierda..derecha; needs A and B allocated.
  int SortRegi(Compare fcmp, int32_t izquierda, int32_t derecha);
  // The same with any callable `cmp(const void*, const void*) -> int`, such as
  // a comparison that carries state: the same reads, comparisons and exchanges
  // as the forms above. `cmp` is called by reference, never copied.
  template <class Cmp, std::enable_if_t<!std::is_convertible_v<Cmp, Compare>, int> = 0>
  int SortReg(Cmp&& cmp) {
    return SortAll(Comparison::Of(cmp));
  }
  template <class Cmp, std::enable_if_t<!std::is_convertible_v<Cmp, Compare>, int> = 0>
  int SortRegi(Cmp&& cmp, int32_t izquierda, int32_t derecha) {
    return SortRange(Comparison::Of(cmp), izquierda, derecha);
  }

 private:
  // A comparison of either kind, as a function and the object it calls, so
  // that one sort routine serves function pointers and callables alike.
  struct Comparison {
    template <class F>
    static Comparison Of(F& f) {
      return {[](void* self, const void* a, const void* b) -> int {
                return (*static_cast<F*>(self))(a, b);
              },
              const_cast<void*>(static_cast<const void*>(std::addressof(f)))};
    }
    int operator()(const void* a, const void* b) const { return call(self, a, b); }
    int (*call)(void* self, const void* a, const void* b);
    void* self;
  };
  int SortAll(const Comparison& fcmp);
  int SortRange(const Comparison& fcmp, int32_t izquierda, int32_t derecha);

  // Sets lError and cError for `code` and returns 1, the failure status.
  int Fail(int code);
  // A transfer failed part-way: puts back the counts and the position the
  // call started with, so the object agrees with the header on disk, and
  // fails with code 8.
  int FailIo(const Header& saved, int32_t saved_actual);
  // The same for an operation that has written its journal: what reached
  // the file is rolled back first.
  int FailAndUndo(const Header& saved, int32_t saved_actual);
  // An earlier operation that failed part-way and could not be undone then
  // is undone now; false, with code 8, while that still fails, so that no
  // operation ever works on a half-changed index.
  bool Settled();
  // The checks and the entry lookup that reading and overwriting share: on
  // success the record's slot, and the position current before the call.
  int LocateReg(int32_t pos, int32_t* slot, int32_t* saved_actual);

  std::unique_ptr<tolvex::SlotFile> handle_Tolvex;  // valid while a file is in use
  Header TolvexHeader;
  int32_t NRegActual;
  char filename[80];
  int8_t rError;  // 1: no file in use, 0: a file is in use
  void* A;        // pivot record of a running sort
  void* B;        // work record of a running sort
  tolvex::FileSystem* fs_;
  std::unique_ptr<tolvex::Journal> journal_;  // beside the file in use
  std::string path_;                          // the file in use
};
