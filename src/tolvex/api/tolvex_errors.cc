// The texts of the error codes, the one place they are written: the Spanish
// ones ObtenError puts in cError (the system's own) and the English ones
// TolvexErrorText gives, for programs that report in English; the system's
// words behind a code 8, a code written to a stream as its number, and the
// library's version. Every text is a static string.
#include <string.h>

#include <cstring>
#include <ostream>

#include "io/system_error.h"
#include "tolvex/tolvex.h"

namespace {

// Each code's texts, by its number: the Spanish one (CP850: 0xA2 is a small
// o with acute, 0xA4 a small n with tilde) and the English one.
struct Texts {
  const char* spanish;
  const char* english;
};
constexpr Texts kTexts[] = {
    {"No hay errores", "no error"},
    {"Imposible inicializar base de datos", "cannot open, create or lock the data file"},
    {"No se puede abrir el fichero", "cannot open the file"},
    {"Version de fich. incompatible",
     "incompatible file: another record size or format version, or a damaged file"},
    {"No se pudo acceder a esa posici\xA2n.", "no record at that position"},
    {"No hay base de datos en uso...", "no data file in use"},
    {"Tama\xA4os de estructuras no coinciden", "structure sizes do not match"},
    {"Memoria insuficiente. Operaci\xA2n cancelada", "out of memory; operation cancelled"},
    {"Acceso de operacion no permitida.",
     "the data file could not be read or written; the operation was cancelled"},
};
constexpr int kCodes = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
static_assert(kCodes == tolvex::kTolvexIoError + 1, "a text for every code");

}  // namespace

namespace tolvex {
namespace {

// strerror_r is the GNU one (returning the text) or the POSIX one (filling
// the buffer); either way the text comes back.
[[maybe_unused]] const char* Words(char* text, const char*) { return text; }
[[maybe_unused]] const char* Words(int failed, const char* buf) {
  return failed == 0 ? buf : "unknown system error";
}

}  // namespace

const char* SystemErrorWords(int err, char* buf, size_t n) {
  buf[0] = '\0';
  return Words(strerror_r(err, buf, n), buf);
}

// Through the integer, not the underlying signed char, which a stream shows
// as a character.
std::ostream& operator<<(std::ostream& out, Error code) { return out << static_cast<int>(code); }

}  // namespace tolvex

const char* TolvexVersion() { return TOLVEX_VERSION_STRING; }
int TolvexVersionNumber() { return TOLVEX_VERSION_NUMBER; }

const char* TolvexErrorText(int code) {
  return code < 0 || code >= kCodes ? "unknown error" : kTexts[code].english;
}

void Tolvex::ObtenError(int code) {
  if (code < 0 || code >= kCodes) return;
  std::strncpy(cError, kTexts[code].spanish, sizeof cError - 1);
  cError[sizeof cError - 1] = '\0';
}
