// File systems for tests, benchmarks and fuzz targets.
//
// MemoryFileSystem is the engine's own (io/memory_file_system.h).
// FaultFileSystem wraps any FileSystem (the real one by default) and
// counts the transfers (reads, writes, length changes, syncs) of the files
// it opens and the syncs of its folders, can make the n-th one fail, alone or with every one after
// it, can kill the process at the n-th write, and can log every transfer. Optionally its files
// offer the inner file's view, so the mapped path production uses is the one exercised; transfers
// through a view are not counted.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/memory_file_system.h"
#include "tolvex/file.h"

namespace tolvex_test {

inline std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

using tolvex::MemoryFileSystem;

class FaultFileSystem final : public tolvex::FileSystem {
 public:
  // One logged transfer; a change of length is a `cut` to `offset`.
  struct Transfer {
    std::string path;
    int64_t offset;
    std::vector<uint8_t> bytes;  // what a write wrote
    bool write = false;
    bool cut = false;
    bool failed = false;  // this transfer was made to fail
  };

  explicit FaultFileSystem(tolvex::FileSystem* inner = tolvex::FileSystem::Default())
      : inner_(inner) {}

  // Transfers counted since construction or the last Arm.
  int64_t transfers() const { return transfers_; }
  // Makes transfer number `n` (0-based, counted from now) fail, and with
  // `sticky` every one after it too, as a dead device would.
  void Arm(int64_t n, bool sticky = false) {
    transfers_ = 0;
    fail_at_ = n;
    sticky_ = sticky;
  }
  void Disarm() { fail_at_ = -1; }
  // The process kills itself (SIGKILL) at change number `n` (a write or a
  // change of length, 0-based, counted from now) before it is made, or with
  // `torn` after the first half of a write's bytes; -1 for never. The
  // changes are counted whether or not one is armed.
  void KillAt(int64_t n, bool torn = false) {
    changes_ = 0;
    kill_at_ = n;
    torn_ = torn;
  }
  int64_t changes() const { return changes_; }
  bool failed() const { return failed_; }
  // Only the transfers of the file at `path` are counted, failed and logged
  // (all files when empty).
  void Watch(std::string path) { watched_ = std::move(path); }
  // Files opened from now on offer the inner file's view.
  void set_offer_view(bool on) { offer_view_ = on; }
  // Page `page` of the open file at `path` faults at its next access through
  // the file's mapping: it is replaced by a shared mapping of an empty file,
  // so touching it raises SIGBUS. False when the file has no mapped page
  // there.
  bool PoisonPage(const std::string& path, int64_t page) {
    const auto it = open_.find(path);
    if (it == open_.end()) return false;
    const tolvex::FileView v = it->second->inner()->View();
    const int64_t size = ::sysconf(_SC_PAGESIZE);
    if (v.data == nullptr || page < 0 || page * size >= v.length) return false;
    const int fd = ::memfd_create("tolvex-poison", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* at = ::mmap(v.data + page * size, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, fd, 0);
    ::close(fd);
    return at != MAP_FAILED;
  }

  // The view the open file at `path` offers now (none when it offers none).
  tolvex::FileView ViewOf(const std::string& path) {
    const auto it = open_.find(path);
    return it == open_.end() ? tolvex::FileView{} : it->second->View();
  }

  void set_logging(bool on) { logging_ = on; }
  std::vector<Transfer>& log() { return log_; }
  // The logged writes and cuts of one file, in order.
  std::vector<Transfer> WritesTo(const std::string& path) const {
    std::vector<Transfer> out;
    for (const Transfer& t : log_) {
      if (t.path == path && (t.write || t.cut) && !t.failed) out.push_back(t);
    }
    return out;
  }

  tolvex::OpenStatus OpenFolder(const std::string& path,
                                std::unique_ptr<tolvex::Folder>* folder) override {
    std::unique_ptr<tolvex::Folder> inner;
    const tolvex::OpenStatus s = inner_->OpenFolder(path, &inner);
    if (s == tolvex::OpenStatus::kOk) {
      *folder = std::make_unique<FaultFolder>(this, path, std::move(inner));
    }
    return s;
  }
  tolvex::OpenStatus OpenReadOnly(const std::string& path,
                                  std::unique_ptr<tolvex::File>* file) override {
    return Wrap(path, inner_->OpenReadOnly(path, file), file);
  }

 private:
  class FaultFile final : public tolvex::File {
   public:
    FaultFile(FaultFileSystem* fs, std::string path, std::unique_ptr<tolvex::File> inner)
        : fs_(fs), path_(std::move(path)), inner_(std::move(inner)), view_(fs->offer_view_) {
      fs_->open_[path_] = this;
    }
    ~FaultFile() override {
      const auto it = fs_->open_.find(path_);
      if (it != fs_->open_.end() && it->second == this) fs_->open_.erase(it);
    }
    tolvex::File* inner() { return inner_.get(); }
    tolvex::FileView View() override { return view_ ? inner_->View() : tolvex::FileView{}; }
    bool ReadAt(int64_t off, void* buf, size_t n) override {
      return fs_->Pass(path_, {path_, off, {}, false, false}) && inner_->ReadAt(off, buf, n);
    }
    bool WriteAt(int64_t off, const void* buf, size_t n) override {
      if (fs_->KillsNow(path_)) {
        if (fs_->torn_) inner_->WriteAt(off, buf, n / 2);
        ::kill(::getpid(), SIGKILL);
      }
      const auto* p = static_cast<const uint8_t*>(buf);
      return fs_->Pass(path_, {path_, off, std::vector<uint8_t>(p, p + n), true, false}) &&
             inner_->WriteAt(off, buf, n);
    }
    bool SetLength(int64_t len) override {
      if (fs_->KillsNow(path_)) ::kill(::getpid(), SIGKILL);
      return fs_->Pass(path_, {path_, len, {}, false, true}) && inner_->SetLength(len);
    }
    bool Sync() override { return fs_->Pass(path_, {}) && inner_->Sync(); }
    bool Length(int64_t* len) override { return inner_->Length(len); }

   private:
    FaultFileSystem* fs_;
    std::string path_;
    std::unique_ptr<tolvex::File> inner_;
    bool view_;
  };

  class FaultFolder final : public tolvex::Folder {
   public:
    FaultFolder(FaultFileSystem* fs, std::string path, std::unique_ptr<tolvex::Folder> inner)
        : fs_(fs), path_(std::move(path)), inner_(std::move(inner)) {}
    tolvex::OpenStatus OpenLocked(const std::string& name,
                                  std::unique_ptr<tolvex::File>* file) override {
      return fs_->Wrap(JoinPath(path_, name), inner_->OpenLocked(name, file), file);
    }
    tolvex::OpenStatus OpenShared(const std::string& name,
                                  std::unique_ptr<tolvex::File>* file) override {
      return fs_->Wrap(JoinPath(path_, name), inner_->OpenShared(name, file), file);
    }
    tolvex::OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                                    std::unique_ptr<tolvex::File>* file) override {
      return fs_->Wrap(JoinPath(path_, name), inner_->CreateLocked(name, initial, n, file), file);
    }
    tolvex::OpenStatus OpenCompanion(const std::string& name, bool create,
                                     std::unique_ptr<tolvex::File>* file) override {
      return fs_->Wrap(JoinPath(path_, name), inner_->OpenCompanion(name, create, file), file);
    }
    tolvex::OpenStatus OpenCompanionToRead(const std::string& name,
                                           std::unique_ptr<tolvex::File>* file) override {
      return fs_->Wrap(JoinPath(path_, name), inner_->OpenCompanionToRead(name, file), file);
    }
    bool HeldOpen(const std::string& name) override { return inner_->HeldOpen(name); }
    bool Remove(const std::string& name) override { return inner_->Remove(name); }
    // Making the names permanent is a transfer of the folder, as a file's
    // sync is of the file.
    bool Sync() override { return fs_->Pass(path_, {}) && inner_->Sync(); }
    void SetDurable(bool on) override { inner_->SetDurable(on); }

   private:
    FaultFileSystem* fs_;
    std::string path_;
    std::unique_ptr<tolvex::Folder> inner_;
  };

  tolvex::OpenStatus Wrap(const std::string& path, tolvex::OpenStatus s,
                          std::unique_ptr<tolvex::File>* f) {
    if (s == tolvex::OpenStatus::kOk) *f = std::make_unique<FaultFile>(this, path, std::move(*f));
    return s;
  }
  // Counts one change of `path`, and says whether the process dies at it.
  bool KillsNow(const std::string& path) {
    if (!watched_.empty() && path != watched_) return false;
    return changes_++ == kill_at_;
  }
  // Counts one transfer of `path`, logs it, and says whether it may pass.
  bool Pass(const std::string& path, Transfer t) {
    if (!watched_.empty() && path != watched_) return true;
    const int64_t n = transfers_++;
    t.failed = fail_at_ >= 0 && (n == fail_at_ || (sticky_ && n > fail_at_));
    failed_ = failed_ || t.failed;
    const bool pass = !t.failed;
    if (logging_ && !t.path.empty()) log_.push_back(std::move(t));
    return pass;
  }

  tolvex::FileSystem* inner_;
  std::string watched_;
  int64_t transfers_ = 0;
  int64_t fail_at_ = -1;
  bool sticky_ = false;
  int64_t changes_ = 0;
  int64_t kill_at_ = -1;
  bool torn_ = false;
  bool failed_ = false;
  bool logging_ = false;
  bool offer_view_ = false;
  std::vector<Transfer> log_;
  std::map<std::string, FaultFile*> open_;  // the files open now, by path
};

}  // namespace tolvex_test
