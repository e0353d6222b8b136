// The English texts of the error codes, for programs that report in English,
// the system's words behind a code 8, a code written to a stream as its
// number, and the library's version.
//
// Each text says what the code means here; the Spanish texts that ObtenError
// puts in cError stay the system's own. Every text is a static string.
#include <string.h>

#include <ostream>

#include "io/system_error.h"
#include "tolvex/tolvex.h"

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
  switch (code) {
    case tolvex::kTolvexOk:
      return "no error";
    case tolvex::kTolvexCannotInit:
      return "cannot open, create or lock the data file";
    case tolvex::kTolvexCannotOpen:
      return "cannot open the file";
    case tolvex::kTolvexIncompatible:
      return "incompatible file: another record size or format version, or a damaged file";
    case tolvex::kTolvexBadPosition:
      return "no record at that position";
    case tolvex::kTolvexNotInUse:
      return "no data file in use";
    case tolvex::kTolvexSizeMismatch:
      return "structure sizes do not match";
    case tolvex::kTolvexNoMemory:
      return "out of memory; operation cancelled";
    case tolvex::kTolvexIoError:
      return "the data file could not be read or written; the operation was cancelled";
    default:
      return "unknown error";
  }
}
