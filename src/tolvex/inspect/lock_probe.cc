/*
 * Splits a path into folder and name and asks the opened folder about the name, without opening
 * the data file.
 */
#include "inspect/lock_probe.h"

#include <memory>

#include "io/path_parts.h"

namespace tolvex {

bool HeldOpen(const std::string& path, FileSystem* fs) {
  const PathParts parts = SplitPath(path);
  std::unique_ptr<Folder> folder;
  return fs->OpenFolder(parts.folder, &folder) == OpenStatus::kOk && folder->HeldOpen(parts.name);
}

}  // namespace tolvex
