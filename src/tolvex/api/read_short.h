// Reading's short path on a mapped file as a call of the object: the view's
// outcome (store/mapped_read.h) turned into the object's status and current
// record. LeeReg and the sort both take it, inline.
#pragma once

#include <cerrno>

#include "format/format.h"
#include "store/mapped_read.h"
#include "store/slot_file.h"
#include "tolvex/tolvex.h"

// The short path's outcome as a read's: 0, or 1 with code 4 (the entry
// refused, the current record moved to `pos` as a read moves it) or 8 (a
// fault, the current record as it was); -1 for the long path. The caller
// has made sure a file is in use and nothing is left to undo. No system
// call is behind either failure, so none is reported with it.
inline int Tolvex::ReadShort(unsigned char* buf, int32_t pos) {
  switch (tolvex::ReadInView(*file_, pos, TolvexHeader.NRegistros, TolvexHeader.NRegTotal,
                             TolvexHeader.SizeReg, buf, file_->scratch())) {
    case tolvex::MappedRead::kDone:
      NRegActual = pos;
      return 0;
    case tolvex::MappedRead::kRefused:
      NRegActual = pos;
      errno = 0;
      return Fail(kTolvexBadPosition);
    case tolvex::MappedRead::kFault:
      errno = 0;
      return Fail(kTolvexIoError);
    case tolvex::MappedRead::kLongPath:
      break;
  }
  return -1;
}
