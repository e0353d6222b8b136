// The open, creating it where missing, of a file the engine keeps beside a
// data file (the journal, the redo log), under the rules both are held by:
// only a regular file of one link, never reached through a symbolic link.
#pragma once

#include <memory>
#include <new>
#include <string>

#include "tolvex/file.h"

namespace tolvex {

// True once `*file` is open. Something else at the name sets *foreign (it
// is never touched); memory that cannot be had sets *out_of_memory.
inline bool OpenCompanionFile(Folder& folder, const std::string& name, std::unique_ptr<File>* file,
                              bool* foreign, bool* out_of_memory) {
  if (*file != nullptr) return true;
  OpenStatus st = OpenStatus::kError;
  try {
    st = folder.OpenCompanion(name, true, file);
  } catch (const std::bad_alloc&) {
    *out_of_memory = true;
  }
  if (st == OpenStatus::kNotPlain) *foreign = true;
  if (st == OpenStatus::kOk) return true;
  file->reset();
  return false;
}

}  // namespace tolvex
