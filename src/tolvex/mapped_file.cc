#include "mapped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fault_guard.h"
#include "posix_io.h"

namespace tolvex {
namespace {

constexpr int64_t kMinMapping = int64_t{1} << 20;

class MappedFile final : public File {
 public:
  explicit MappedFile(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      length_ = st.st_size;
      Map();
    } else {
      mappable_ = false;
      length_ = -1;  // unknown: Length reports the failure
    }
  }
  ~MappedFile() override {
    Unmap();
    ::close(fd_);
  }

  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    if (Faulted()) return false;
    if (Inside(offset, n)) {
      std::memcpy(buf, map_ + offset, n);
      return !Faulted();
    }
    return PreadAll(fd_, offset, buf, n);
  }

  bool WriteAt(int64_t offset, const void* buf, size_t n) override {
    if (Faulted()) return false;
    if (Inside(offset, n)) {
      std::memcpy(map_ + offset, buf, n);
      return !Faulted();
    }
    // Past the end: the kernel allocates the new blocks now, so a full disk
    // fails this call rather than a later store through the mapping.
    if (!PwriteAll(fd_, offset, buf, n)) return false;
    length_ = std::max(length_, offset + static_cast<int64_t>(n));
    if (map_ != nullptr && length_ > capacity_) Grow();
    return true;
  }

  bool SetLength(int64_t length) override {
    if (::ftruncate(fd_, length) != 0) return false;
    // Growth by truncation leaves a hole; allocate it or stop mapping.
    if (length > length_ && map_ != nullptr &&
        ::fallocate(fd_, 0, length_, length - length_) != 0) {
      Unmap();
      mappable_ = false;
    }
    length_ = length;
    if (map_ != nullptr && length_ > capacity_) Grow();
    return true;
  }

  bool Sync() override {
    if (Faulted()) return false;
    // Only the pages the file has hold anything to write back.
    if (map_ != nullptr && length_ > 0 && ::msync(map_, static_cast<size_t>(length_), MS_SYNC) != 0)
      return false;
    return ::fsync(fd_) == 0;
  }

  // The lock keeps other writers away, so the length our own calls left is
  // the file's length; no system call is needed to know it.
  bool Length(int64_t* length) override {
    *length = length_;
    return length_ >= 0;
  }

  FileView View() override {
    if (Faulted() || map_ == nullptr) return {};
    return {map_, length_, GuardFlag(guard_)};
  }

 private:
  bool Inside(int64_t offset, size_t n) const {
    return map_ != nullptr && offset >= 0 && offset + static_cast<int64_t>(n) <= length_;
  }

  static int64_t CapacityFor(int64_t length) {
    int64_t page = ::sysconf(_SC_PAGESIZE);
    int64_t want = std::max(kMinMapping, length * 2);
    return (want + page - 1) / page * page;
  }

  void Map() {
    if (!mappable_) return;
    // Every page that will be touched through the mapping must have its
    // blocks before the first store.
    if (length_ > 0 && ::fallocate(fd_, 0, 0, length_) != 0) {
      mappable_ = false;
      return;
    }
    int64_t cap = CapacityFor(length_);
    void* p = ::mmap(nullptr, static_cast<size_t>(cap), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      mappable_ = false;
      return;
    }
    guard_ = GuardRegister(p, static_cast<size_t>(cap));
    if (guard_ < 0) {
      ::munmap(p, static_cast<size_t>(cap));
      mappable_ = false;
      return;
    }
    map_ = static_cast<uint8_t*>(p);
    capacity_ = cap;
  }

  void Grow() {
    int64_t cap = CapacityFor(length_);
    void* p =
        ::mremap(map_, static_cast<size_t>(capacity_), static_cast<size_t>(cap), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
      Unmap();
      mappable_ = false;
      return;
    }
    map_ = static_cast<uint8_t*>(p);
    capacity_ = cap;
    GuardMove(guard_, p, static_cast<size_t>(cap));
  }

  void Unmap() {
    if (map_ == nullptr) return;
    GuardRelease(guard_);
    ::munmap(map_, static_cast<size_t>(capacity_));
    map_ = nullptr;
    capacity_ = 0;
    guard_ = -1;
  }

  // After a fault the mapping is dropped for good: the device has shown it
  // cannot be trusted behind our back, and system calls report its errors.
  bool Faulted() {
    if (map_ == nullptr || !GuardFlag(guard_)->load(std::memory_order_relaxed)) return false;
    Unmap();
    mappable_ = false;
    return true;
  }

  int fd_;
  int64_t length_ = 0;  // the file's length as our own writes left it
  uint8_t* map_ = nullptr;
  int64_t capacity_ = 0;
  int guard_ = -1;
  bool mappable_ = true;
};

}  // namespace

std::unique_ptr<File> NewMappedFile(int fd) { return std::make_unique<MappedFile>(fd); }

}  // namespace tolvex
