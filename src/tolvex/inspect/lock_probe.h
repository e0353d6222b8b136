// Whether an object holds a data file open, asked of the file's folder
// (Folder::HeldOpen) without taking the lock.
#pragma once

#include <string>

#include "tolvex/file.h"

namespace tolvex {

// True when an object holds the lock of the data file at `path` through
// `fs`: the engine has it open, and may have grown it ahead of its slots.
// False also when the folder cannot be opened.
bool HeldOpen(const std::string& path, FileSystem* fs = FileSystem::Default());

}  // namespace tolvex
