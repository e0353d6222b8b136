#include "io/mapped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "io/fault_guard.h"
#include "io/posix_io.h"

namespace tolvex {
namespace {

constexpr int64_t kMinMapping = int64_t{1} << 20;

// Gathering a range into large pages, where the kernel's headers are older.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

class MappedFile final : public File {
 public:
  MappedFile(int fd, bool writable) : fd_(fd), writable_(writable) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      length_ = st.st_size;
      Map();
    } else {
      mappable_ = false;  // Length asks again, and reports the failure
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
    if (!writable_) return Refused();
    if (Faulted()) return false;
    if (Inside(offset, n) && !write_through_) {
      std::memcpy(map_ + offset, buf, n);
      return !Faulted();
    }
    if (Inside(offset, n)) {
      // The same page cache the mapping shows, so both views agree at once.
      return PwriteAll(fd_, offset, buf, n);
    }
    // Past the end: the kernel allocates the new blocks now, so a full disk
    // fails this call rather than a later store through the mapping. A
    // failure may have left part of the bytes: the length is asked again.
    if (!PwriteAll(fd_, offset, buf, n)) return false;
    length_ = std::max(length_, offset + static_cast<int64_t>(n));
    if (map_ != nullptr && length_ > capacity_) Grow();
    return true;
  }

  bool SetLength(int64_t length) override {
    if (!writable_) return Refused();
    int64_t before = 0;
    if (!Length(&before) || (length > before && !WithinSizeLimit(length)) ||
        ::ftruncate(fd_, length) != 0) {
      return false;
    }
    // Growth by truncation leaves a hole; fill it with zeros (only what was
    // added), so the space is taken now and a store into it can never meet
    // a full disk. Written rather than allocated: each new page is then in
    // the page cache already, and the first store into it costs a minor
    // fault instead of reading in a hole (a third of an append's time). No
    // room, or any other failure: the growth is taken back and fails.
    if (length > before && map_ != nullptr && !WriteZeros(before, length)) {
      ::ftruncate(fd_, before);
      length_ = before;
      return false;
    }
    length_ = length;
    if (map_ != nullptr && length_ > capacity_) Grow();
    return true;
  }

  bool Sync() override {
    if (Faulted()) return false;
    // Stores through a shared mapping mark their pages dirty in the page
    // cache the file's writes go to, so one fdatasync writes them back with
    // the rest (on Linux, msync(MS_SYNC) is that same call on a range); it
    // also covers a changed length, the only metadata a reopen needs.
    return ::fdatasync(fd_) == 0;
  }

  // Asked of the kernel every time, never taken from what our own calls
  // left: the lock keeps other objects out, but not a process that cuts the
  // file underneath, and every write is refused while the file is shorter
  // than its slots. One lseek, the cheapest call that tells the length.
  bool Length(int64_t* length) override {
    Faulted();  // a mapping that faulted is dropped first
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    length_ = end;
    if (map_ != nullptr && length_ > capacity_) Grow();
    *length = length_;
    return true;
  }

  void SetWriteThrough(bool on) override { write_through_ = on; }

  FileView View() override {
    if (Faulted() || map_ == nullptr) return {};
    return {map_, length_, GuardFlag(guard_), SystemPage()};
  }

  void Advise(Advice advice, int64_t offset, int64_t length) override {
    if (Faulted() || map_ == nullptr) return;
    const int64_t to = std::min(offset + length, length_);
    if (advice == Advice::kWillWrite) {
      // Linux's hint alone (not in the WebAssembly build's headers, say).
#ifdef MADV_POPULATE_WRITE
      // From the page the range starts in; the mapping starts on a page.
      const int64_t page = SystemPage();
      const int64_t from = std::max<int64_t>(0, offset) / page * page;
      if (to > from) ::madvise(map_ + from, static_cast<size_t>(to - from), MADV_POPULATE_WRITE);
#endif
      return;
    }
    // The large pages that lie wholly inside the range.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(map_ + std::max<int64_t>(0, offset));
    const uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(map_ + to) & ~(kLarge - 1);
    if (end > from) ::madvise(reinterpret_cast<void*>(from), end - from, MADV_COLLAPSE);
  }

 private:
  // What a write on a descriptor open for reading gets.
  static bool Refused() {
    errno = EBADF;
    return false;
  }

  bool Inside(int64_t offset, size_t n) const {
    return map_ != nullptr && offset >= 0 && offset + static_cast<int64_t>(n) <= length_;
  }

  static int64_t SystemPage() {
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
    return page;
  }

  static int64_t CapacityFor(int64_t length) {
    const int64_t page = SystemPage();
    int64_t want = std::max(kMinMapping, length * 2);
    return (want + page - 1) / page * page;
  }

  void Map() {
    if (!mappable_) return;
    int64_t cap = CapacityFor(length_);
    const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, static_cast<size_t>(cap), prot, MAP_SHARED, fd_, 0);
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
    ReadAhead();
  }

  // A file that fits comfortably in memory is read ahead whole at open, so
  // reads by position from a file not yet cached wait for one sequential
  // read instead of one per page. Its pages are not mapped ahead
  // (MADV_POPULATE_READ): that saved 7% on random reads but cost 40% on
  // random overwrites, each of whose pages then takes a second fault to
  // become writable.
  void ReadAhead() {
    const int64_t page = SystemPage();
    const int64_t bytes = (length_ + page - 1) / page * page;
    const int64_t ram = static_cast<int64_t>(::sysconf(_SC_PHYS_PAGES)) * page;
    if (bytes > 0 && bytes <= ram / 8) ::madvise(map_, static_cast<size_t>(bytes), MADV_WILLNEED);
  }

  // Zeros over [from, to), a MiB at a time: writes that large let the page
  // cache hold the range in large folios, which the stores that follow map
  // with far fewer faults (a quarter of an append's time, against pieces
  // of 64 KiB). Never written, the buffer takes no memory of its own.
  bool WriteZeros(int64_t from, int64_t to) {
    static const uint8_t zeros[int64_t{1} << 20] = {};
    while (from < to) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(to - from, sizeof zeros));
      if (!PwriteAll(fd_, from, zeros, k)) return false;
      from += static_cast<int64_t>(k);
    }
    return true;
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
  int64_t length_ = 0;  // the file's length when last asked or changed by us
  uint8_t* map_ = nullptr;
  int64_t capacity_ = 0;
  int guard_ = -1;
  bool writable_;
  bool mappable_ = true;
  bool write_through_ = false;
};

}  // namespace

std::unique_ptr<File> NewMappedFile(int fd, bool writable) {
  OwnedFd owner(fd);  // closed if the allocation fails
  auto file = std::make_unique<MappedFile>(fd, writable);
  owner.release();
  return file;
}

}  // namespace tolvex
