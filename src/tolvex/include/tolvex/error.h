// The codes every call of the engine reports its failures with.
#pragma once

#include <cstdint>
#include <iosfwd>

// Marks the calls a shared build of the library exports; the rest is hidden.
#ifndef TOLVEX_EXPORT
#define TOLVEX_EXPORT __attribute__((visibility("default")))
#endif

namespace tolvex {

// The codes lError takes and what each means; ObtenError puts a code's
// Spanish text in cError and TolvexErrorText gives its English one (both from
// one table, api/tolvex_errors.cc). Written to a stream, a code shows as its
// number.
enum Error : int8_t {
  kTolvexOk = 0,            // no failure yet
  kTolvexCannotInit = 1,    // cannot open, create or lock the file
  kTolvexCannotOpen = 2,    // cannot open the file: no operation sets it
  kTolvexIncompatible = 3,  // another record size or format version, or a damaged file
  kTolvexBadPosition = 4,   // no record there (or a bad argument)
  kTolvexNotInUse = 5,      // no file is open
  kTolvexSizeMismatch = 6,  // a record buffer of the modern layer (database.h) is not
                            // the file's record size
  kTolvexNoMemory = 7,      // out of memory; the operation was cancelled
  kTolvexIoError = 8,       // a read, write or cut of the file failed, or a change was
                            // asked of a file opened read-only; what the call wrote is
                            // rolled back
};
TOLVEX_EXPORT std::ostream& operator<<(std::ostream& out, Error code);

}  // namespace tolvex

// The global names of the codes, asked for with -DTOLVEX_GLOBAL_NAMES (see
// tolvex.h).
#ifdef TOLVEX_GLOBAL_NAMES
using TolvexError = tolvex::Error;
using tolvex::kTolvexBadPosition;
using tolvex::kTolvexCannotInit;
using tolvex::kTolvexCannotOpen;
using tolvex::kTolvexIncompatible;
using tolvex::kTolvexIoError;
using tolvex::kTolvexNoMemory;
using tolvex::kTolvexNotInUse;
using tolvex::kTolvexOk;
using tolvex::kTolvexSizeMismatch;
#endif
