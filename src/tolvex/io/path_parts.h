// A path as the folder that holds it and the name inside that folder, the
// two a FileSystem opens a file by.
#pragma once

#include <string>

namespace tolvex {

struct PathParts {
  std::string folder;  // "." for a bare name
  std::string name;    // the last component
};

inline PathParts SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(1, '.'), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace tolvex
