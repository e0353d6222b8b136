// The memory file system: a map of paths to shared nodes, so a File keeps
// its bytes even when the name is removed, as an open file does on disk.
#include "io/memory_file_system.h"

#include <cstring>
#include <utility>

namespace tolvex {
namespace {

// Serves file operations from byte vectors, one node per path, with locking reduced to two fields
// in the node. A folder joins its path and a name into a key, looks the node up, tests its hold
// fields and then builds a File, whose constructor takes the hold and whose destructor gives it
// back. Files of one path share one node, so a write through one shows at once in the others.
// Lookup creates missing entries, so a caller that must not create asks Exists first.
enum class Hold { kNone, kExclusive, kShared };

class MemoryFile final : public File {
 public:
  // Takes the hold without testing for a conflict, so the caller must have checked the node first.
  MemoryFile(std::shared_ptr<MemoryFileSystem::Node> node, Hold hold)
      : node_(std::move(node)), hold_(hold) {
    if (hold_ == Hold::kExclusive) node_->locked = true;
    if (hold_ == Hold::kShared) ++node_->shared;
  }
  ~MemoryFile() override {
    if (hold_ == Hold::kExclusive) node_->locked = false;
    if (hold_ == Hold::kShared) --node_->shared;
  }
  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    // A read is whole or fails with buf untouched: with 10 bytes stored, offset 8 and n 4 end at
    // 12 and fail, while offset 10 with n 0 succeeds.
    if (offset < 0 || static_cast<uint64_t>(offset) + n > node_->bytes.size()) return false;
    if (n > 0) std::memcpy(buf, node_->bytes.data() + offset, n);
    return true;
  }
  bool WriteAt(int64_t offset, const void* buf, size_t n) override {
    if (offset < 0) return false;
    const uint64_t end = static_cast<uint64_t>(offset) + n;
    if (end > node_->bytes.max_size()) return false;
    // Memory the page cannot have is a failed write, never a thrown one.
    try {
      // Growth fills any gap with zeros: 2 bytes written at offset 6 of a 4-byte file make it 8
      // long, with bytes 4 and 5 zero.
      if (end > node_->bytes.size()) node_->bytes.resize(end);
    } catch (...) {
      return false;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(node_->bytes.data() + offset, buf, n);
    return true;
  }
  bool SetLength(int64_t length) override {
    if (length < 0 || static_cast<uint64_t>(length) > node_->bytes.max_size()) return false;
    try {
      node_->bytes.resize(static_cast<size_t>(length));
    } catch (...) {
      return false;
    }
    return true;
  }
  bool Sync() override { return true; }
  bool Length(int64_t* length) override {
    *length = static_cast<int64_t>(node_->bytes.size());
    return true;
  }

 private:
  std::shared_ptr<MemoryFileSystem::Node> node_;
  Hold hold_;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

}  // namespace

class MemoryFileSystem::MemoryFolder final : public Folder {
 public:
  MemoryFolder(MemoryFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  OpenStatus OpenLocked(const std::string& name, std::unique_ptr<File>* file) override {
    const std::string p = JoinPath(path_, name);
    if (!fs_->Exists(p)) return OpenStatus::kNotFound;
    const std::shared_ptr<Node> node = fs_->NodeAt(p);
    if (node->locked || node->shared > 0) return OpenStatus::kLocked;
    *file = std::make_unique<MemoryFile>(node, Hold::kExclusive);
    return OpenStatus::kOk;
  }
  OpenStatus OpenShared(const std::string& name, std::unique_ptr<File>* file) override {
    const std::string p = JoinPath(path_, name);
    if (!fs_->Exists(p)) return OpenStatus::kNotFound;
    const std::shared_ptr<Node> node = fs_->NodeAt(p);
    // Other shared holders are no obstacle; they only raise the count that keeps OpenLocked out.
    if (node->locked) return OpenStatus::kLocked;
    *file = std::make_unique<MemoryFile>(node, Hold::kShared);
    return OpenStatus::kOk;
  }
  OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                          std::unique_ptr<File>* file) override {
    const std::string p = JoinPath(path_, name);
    if (fs_->Exists(p)) return OpenStatus::kExists;
    const auto* b = static_cast<const uint8_t*>(initial);
    try {
      // Copied before the node exists, so a failed allocation here leaves no empty file behind.
      Bytes content(b, b + n);
      fs_->NodeAt(p)->bytes = std::move(content);
    } catch (...) {
      // NodeAt may have inserted its map entry before running out of memory; left there, it would
      // make Exists report a file.
      fs_->Remove(p);
      return OpenStatus::kError;
    }
    *file = std::make_unique<MemoryFile>(fs_->NodeAt(p), Hold::kExclusive);
    return OpenStatus::kOk;
  }
  OpenStatus OpenCompanion(const std::string& name, bool create,
                           std::unique_ptr<File>* file) override {
    const std::string p = JoinPath(path_, name);
    if (!create && !fs_->Exists(p)) return OpenStatus::kNotFound;
    *file = std::make_unique<MemoryFile>(fs_->NodeAt(p), Hold::kNone);
    return OpenStatus::kOk;
  }
  OpenStatus OpenCompanionToRead(const std::string& name, std::unique_ptr<File>* file) override {
    const std::string p = JoinPath(path_, name);
    if (!fs_->Exists(p)) return OpenStatus::kNotFound;
    *file = std::make_unique<MemoryFile>(fs_->NodeAt(p), Hold::kNone);
    return OpenStatus::kOk;
  }
  bool HeldOpen(const std::string& name) override {
    const std::string p = JoinPath(path_, name);
    return fs_->Exists(p) && fs_->NodeAt(p)->locked;
  }
  bool Remove(const std::string& name) override { return fs_->Remove(JoinPath(path_, name)); }

 private:
  // Not owned: the file system must outlive its folders.
  MemoryFileSystem* fs_;
  std::string path_;
};

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NodeAt(const std::string& path) {
  // A new key starts with a null pointer, filled on the next line.
  std::shared_ptr<Node>& node = files_[path];
  if (!node) node = std::make_shared<Node>();
  return node;
}

MemoryFileSystem::Bytes& MemoryFileSystem::bytes(const std::string& path) {
  // The reference lasts only as long as the node, which Remove or Clear frees unless an open File
  // still shares it.
  return NodeAt(path)->bytes;
}

OpenStatus MemoryFileSystem::OpenFolder(const std::string& path, std::unique_ptr<Folder>* folder) {
  *folder = std::make_unique<MemoryFolder>(this, path);
  return OpenStatus::kOk;
}

OpenStatus MemoryFileSystem::OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) {
  // Holds are not consulted, so this opens a locked file too.
  if (!Exists(path)) return OpenStatus::kNotFound;
  *file = std::make_unique<MemoryFile>(NodeAt(path), Hold::kNone);
  return OpenStatus::kOk;
}

}  // namespace tolvex
