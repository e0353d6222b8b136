// The English texts of the error codes, for programs that report in English.
//
// Each text says what the code means here; the Spanish texts that ObtenError
// puts in cError stay the system's own. Every text is a static string.
#include "tolvex.h"

const char* TolvexErrorText(int code) {
  switch (code) {
    case kTolvexOk:
      return "no error";
    case kTolvexCannotInit:
      return "cannot open, create or lock the data file";
    case kTolvexCannotOpen:
      return "cannot open the file";
    case kTolvexIncompatible:
      return "incompatible file: another record size or format version, or a damaged file";
    case kTolvexBadPosition:
      return "no record at that position";
    case kTolvexNotInUse:
      return "no data file in use";
    case kTolvexSizeMismatch:
      return "structure sizes do not match";
    case kTolvexNoMemory:
      return "out of memory; operation cancelled";
    case kTolvexIoError:
      return "the data file could not be read or written; the operation was cancelled";
    default:
      return "unknown error";
  }
}
