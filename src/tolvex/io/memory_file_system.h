// Files kept in memory, with the real file system's rules: an exclusive lock
// per File of OpenLocked and CreateLocked, shared locks for OpenShared, a
// create that never replaces, companions that are plain files. For an
// embedder with no disk (the page that runs the engine in a browser) and for
// the tests. Paths are plain keys: a folder "d" holds "d/NAME", the folder
// "." holds "NAME".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolvex/file.h"

namespace tolvex {

class TOLVEX_EXPORT MemoryFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<uint8_t>;

  // The bytes of a file, made (empty) when missing. Changing them while a
  // File of it is open is the caller's affair.
  Bytes& bytes(const std::string& path);
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  // Forgets a file; a File still open keeps its bytes until it is closed.
  bool Remove(const std::string& path) { return files_.erase(path) == 1; }
  // Forgets every file.
  void Clear() { files_.clear(); }

  OpenStatus OpenFolder(const std::string& path, std::unique_ptr<Folder>* folder) override;
  OpenStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) override;

  // A file's bytes and how it is held now.
  struct Node {
    Bytes bytes;
    bool locked = false;  // by a File of OpenLocked or CreateLocked
    int shared = 0;       // Files of OpenShared
  };

 private:
  class MemoryFolder;
  std::shared_ptr<Node> NodeAt(const std::string& path);
  std::map<std::string, std::shared_ptr<Node>> files_;
};

}  // namespace tolvex
