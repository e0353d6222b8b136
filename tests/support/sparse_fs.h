// A file system in memory for files far larger than what they hold: each
// file is a stretch of address space reserved up front with no memory behind
// it, so pages never touched cost nothing, and a file of 2^24 slots and more
// can be had without its hundred megabytes. Made `shared`, the files live in
// memory shared with the child processes forked afterwards, so a test sees
// what a child killed part-way left (a page of shared memory that is only
// read is allocated too: such tests read little). Files offer their view,
// as the real ones do; there are no locks.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fault_fs.h"
#include "tolvex/file.h"

namespace tolvex_test {

class SparseFileSystem final : public tolvex::FileSystem {
 public:
  static constexpr int kFiles = 4;
  static constexpr size_t kNameMax = 120;

  // Room for kFiles files of up to `capacity` bytes each.
  SparseFileSystem(int64_t capacity, bool shared) : capacity_(capacity), shared_(shared) {
    const int share = shared ? MAP_SHARED : MAP_PRIVATE;
    void* meta =
        mmap(nullptr, sizeof(Meta) * kFiles, PROT_READ | PROT_WRITE, share | MAP_ANONYMOUS, -1, 0);
    void* bytes = mmap(nullptr, static_cast<size_t>(capacity) * kFiles, PROT_READ | PROT_WRITE,
                       share | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (meta != MAP_FAILED) meta_ = static_cast<Meta*>(meta);
    if (bytes != MAP_FAILED) bytes_ = static_cast<uint8_t*>(bytes);
  }
  ~SparseFileSystem() override {
    if (meta_ != nullptr) munmap(meta_, sizeof(Meta) * kFiles);
    if (bytes_ != nullptr) munmap(bytes_, static_cast<size_t>(capacity_) * kFiles);
  }
  SparseFileSystem(const SparseFileSystem&) = delete;
  SparseFileSystem& operator=(const SparseFileSystem&) = delete;

  bool ok() const { return meta_ != nullptr && bytes_ != nullptr; }

  // The file at `path` (made empty when missing; null when there is no room
  // for another), its bytes and its length.
  uint8_t* Data(const std::string& path) {
    const int id = Find(path, true);
    return id < 0 ? nullptr : Bytes(id);
  }
  int64_t Length(const std::string& path) {
    const int id = Find(path, false);
    return id < 0 ? -1 : meta_[id].length;
  }
  // Sets the length of the file at `path`, made when missing.
  bool SetLength(const std::string& path, int64_t length) {
    const int id = Find(path, true);
    return id >= 0 && Resize(id, length);
  }
  bool Exists(const std::string& path) { return Find(path, false) >= 0; }
  bool Remove(const std::string& path) {
    const int id = Find(path, false);
    if (id >= 0) Drop(id);
    return id >= 0;
  }
  tolvex::OpenStatus OpenFolder(const std::string& path,
                                std::unique_ptr<tolvex::Folder>* folder) override {
    *folder = std::make_unique<SparseFolder>(this, path);
    return tolvex::OpenStatus::kOk;
  }
  tolvex::OpenStatus OpenReadOnly(const std::string& path,
                                  std::unique_ptr<tolvex::File>* file) override {
    const int id = Find(path, false);
    if (id < 0) return tolvex::OpenStatus::kNotFound;
    *file = std::make_unique<SparseFile>(this, id);
    return tolvex::OpenStatus::kOk;
  }

 private:
  struct Meta {
    bool used;
    char name[kNameMax + 1];
    int64_t length;
  };

  uint8_t* Bytes(int id) { return bytes_ + static_cast<size_t>(capacity_) * id; }

  int Find(const std::string& path, bool make) {
    if (!ok() || path.size() > kNameMax) return -1;
    for (int id = 0; id < kFiles; ++id) {
      if (meta_[id].used && path == meta_[id].name) return id;
    }
    if (!make) return -1;
    for (int id = 0; id < kFiles; ++id) {
      if (meta_[id].used) continue;
      meta_[id].used = true;
      std::memcpy(meta_[id].name, path.c_str(), path.size() + 1);
      meta_[id].length = 0;
      return id;
    }
    return -1;
  }
  void Drop(int id) {
    Resize(id, 0);
    meta_[id].used = false;
  }
  // Bytes past the end read as zeros when the file grows again.
  bool Resize(int id, int64_t length) {
    if (length < 0 || length > capacity_) return false;
    Meta& m = meta_[id];
    if (length < m.length) {
      // Whole pages are given back (they read as zeros again), the rest zeroed.
      constexpr int64_t kPage = 4096;
      const int64_t page = std::min((length + kPage - 1) / kPage * kPage, m.length);
      std::memset(Bytes(id) + length, 0, static_cast<size_t>(page - length));
      const int64_t pages_end = m.length / kPage * kPage;
      if (pages_end > page) {
        madvise(Bytes(id) + page, static_cast<size_t>(pages_end - page),
                shared_ ? MADV_REMOVE : MADV_DONTNEED);
      }
      if (m.length > std::max(page, pages_end)) {
        std::memset(Bytes(id) + std::max(page, pages_end), 0,
                    static_cast<size_t>(m.length - std::max(page, pages_end)));
      }
    }
    m.length = length;
    return true;
  }

  class SparseFile final : public tolvex::File {
   public:
    SparseFile(SparseFileSystem* fs, int id) : fs_(fs), id_(id) {}
    tolvex::FileView View() override {
      static const std::atomic<bool> never_failed{false};
      return {fs_->Bytes(id_), meta().length, &never_failed};
    }
    bool ReadAt(int64_t offset, void* buf, size_t n) override {
      if (offset < 0 || offset + static_cast<int64_t>(n) > meta().length) return false;
      std::memcpy(buf, fs_->Bytes(id_) + offset, n);
      return true;
    }
    bool WriteAt(int64_t offset, const void* buf, size_t n) override {
      const int64_t end = offset + static_cast<int64_t>(n);
      if (offset < 0 || (end > meta().length && !fs_->Resize(id_, end))) return false;
      std::memcpy(fs_->Bytes(id_) + offset, buf, n);
      return true;
    }
    bool SetLength(int64_t length) override { return fs_->Resize(id_, length); }
    bool Sync() override { return true; }
    bool Length(int64_t* length) override {
      *length = meta().length;
      return true;
    }

   private:
    Meta& meta() { return fs_->meta_[id_]; }
    SparseFileSystem* fs_;
    int id_;
  };

  class SparseFolder final : public tolvex::Folder {
   public:
    SparseFolder(SparseFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    tolvex::OpenStatus OpenLocked(const std::string& name,
                                  std::unique_ptr<tolvex::File>* file) override {
      return Open(name, file);
    }
    tolvex::OpenStatus OpenShared(const std::string& name,
                                  std::unique_ptr<tolvex::File>* file) override {
      return Open(name, file);
    }
    tolvex::OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                                    std::unique_ptr<tolvex::File>* file) override {
      const std::string p = JoinPath(path_, name);
      if (fs_->Find(p, false) >= 0) return tolvex::OpenStatus::kExists;
      const int id = fs_->Find(p, true);
      if (id < 0) return tolvex::OpenStatus::kError;
      *file = std::make_unique<SparseFile>(fs_, id);
      return (*file)->WriteAt(0, initial, n) ? tolvex::OpenStatus::kOk : tolvex::OpenStatus::kError;
    }
    tolvex::OpenStatus OpenCompanion(const std::string& name, bool create,
                                     std::unique_ptr<tolvex::File>* file) override {
      const int id = fs_->Find(JoinPath(path_, name), create);
      if (id < 0) return create ? tolvex::OpenStatus::kError : tolvex::OpenStatus::kNotFound;
      *file = std::make_unique<SparseFile>(fs_, id);
      return tolvex::OpenStatus::kOk;
    }
    bool Remove(const std::string& name) override {
      const int id = fs_->Find(JoinPath(path_, name), false);
      if (id < 0) return false;
      fs_->Drop(id);
      return true;
    }

   private:
    tolvex::OpenStatus Open(const std::string& name, std::unique_ptr<tolvex::File>* file) {
      const int id = fs_->Find(JoinPath(path_, name), false);
      if (id < 0) return tolvex::OpenStatus::kNotFound;
      *file = std::make_unique<SparseFile>(fs_, id);
      return tolvex::OpenStatus::kOk;
    }
    SparseFileSystem* fs_;
    std::string path_;
  };

  int64_t capacity_;
  bool shared_;
  Meta* meta_ = nullptr;
  uint8_t* bytes_ = nullptr;
};

}  // namespace tolvex_test
