// A FileSystem for tests that passes everything to the real one but counts
// the transfers (reads, writes, length changes, syncs) of the files it opens
// and can make the n-th one fail, and can record every write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file.h"

namespace tolvex_test {

class FaultFileSystem : public tolvex::FileSystem {
 public:
  // A recorded write; a change of length is recorded as a `cut` to `offset`.
  struct Write {
    std::string path;
    int64_t offset;
    std::vector<uint8_t> bytes;
    bool cut = false;
  };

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
  bool failed() const { return failed_; }
  std::vector<Write>& writes() { return writes_; }
  // The recorded writes to one file, in order.
  std::vector<Write> WritesTo(const std::string& path) const {
    std::vector<Write> out;
    for (const Write& w : writes_) {
      if (w.path == path) out.push_back(w);
    }
    return out;
  }
  void set_record_writes(bool on) { record_ = on; }

  tolvex::OpenStatus OpenExisting(const std::string& p, std::unique_ptr<tolvex::File>* f) override {
    return Wrap(p, real_->OpenExisting(p, f), f);
  }
  tolvex::OpenStatus CreateNew(const std::string& p, std::unique_ptr<tolvex::File>* f) override {
    return Wrap(p, real_->CreateNew(p, f), f);
  }
  tolvex::OpenStatus OpenReadOnly(const std::string& p, std::unique_ptr<tolvex::File>* f) override {
    return Wrap(p, real_->OpenReadOnly(p, f), f);
  }
  tolvex::OpenStatus OpenJournal(const std::string& p, std::unique_ptr<tolvex::File>* f) override {
    return Wrap(p, real_->OpenJournal(p, f), f);
  }
  bool Remove(const std::string& p) override { return real_->Remove(p); }

 private:
  class FaultFile : public tolvex::File {
   public:
    FaultFile(FaultFileSystem* fs, std::string path, std::unique_ptr<tolvex::File> inner)
        : fs_(fs), path_(std::move(path)), inner_(std::move(inner)) {}
    bool ReadAt(int64_t off, void* buf, size_t n) override {
      return fs_->Pass() && inner_->ReadAt(off, buf, n);
    }
    bool WriteAt(int64_t off, const void* buf, size_t n) override {
      if (!fs_->Pass()) return false;
      if (fs_->record_) {
        const uint8_t* p = static_cast<const uint8_t*>(buf);
        fs_->writes_.push_back({path_, off, std::vector<uint8_t>(p, p + n)});
      }
      return inner_->WriteAt(off, buf, n);
    }
    bool SetLength(int64_t len) override {
      if (!fs_->Pass()) return false;
      if (fs_->record_) fs_->writes_.push_back({path_, len, {}, true});
      return inner_->SetLength(len);
    }
    bool Sync() override { return fs_->Pass() && inner_->Sync(); }
    bool Length(int64_t* len) override { return inner_->Length(len); }

   private:
    FaultFileSystem* fs_;
    std::string path_;
    std::unique_ptr<tolvex::File> inner_;
  };

  tolvex::OpenStatus Wrap(const std::string& path, tolvex::OpenStatus s,
                          std::unique_ptr<tolvex::File>* f) {
    if (s == tolvex::OpenStatus::kOk) *f = std::make_unique<FaultFile>(this, path, std::move(*f));
    return s;
  }
  bool Pass() {
    int64_t n = transfers_++;
    if (fail_at_ >= 0 && (n == fail_at_ || (sticky_ && n > fail_at_))) {
      failed_ = true;
      return false;
    }
    return true;
  }

  tolvex::FileSystem* real_ = tolvex::FileSystem::Default();
  int64_t transfers_ = 0;
  int64_t fail_at_ = -1;
  bool sticky_ = false;
  bool failed_ = false;
  bool record_ = false;
  std::vector<Write> writes_;
};

}  // namespace tolvex_test
