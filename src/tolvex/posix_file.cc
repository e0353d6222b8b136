// FileSystem on POSIX descriptors. Files opened for update are served from a
// memory mapping where possible (mapped_file.h); read-only files use
// positioned reads. Neither keeps a user-space buffer, so a write that
// returned has reached the operating system and survives the death of the
// process.
//
// The lock is an fcntl record lock over the whole file, taken without waiting.
// It is per process: two objects of one process on the same file do not
// exclude each other, and closing any descriptor of the file in this process
// drops the process's lock on it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "mapped_file.h"
#include "posix_io.h"

namespace tolvex {
namespace {

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  bool ReadAt(int64_t offset, void* buf, size_t n) override {
    return PreadAll(fd_, offset, buf, n);
  }
  bool WriteAt(int64_t offset, const void* buf, size_t n) override {
    return PwriteAll(fd_, offset, buf, n);
  }

  bool SetLength(int64_t length) override { return ::ftruncate(fd_, length) == 0; }
  bool Sync() override { return ::fsync(fd_) == 0; }

  bool Length(int64_t* length) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *length = st.st_size;
    return true;
  }

 private:
  int fd_;
};

OpenStatus StatusOf(int err) {
  if (err == ENOENT) return OpenStatus::kNotFound;
  if (err == EEXIST) return OpenStatus::kExists;
  return OpenStatus::kError;
}

// Takes the whole-file write lock without waiting; closes fd when refused.
OpenStatus LockOrClose(int fd) {
  struct flock lk = {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end of the file, however long it grows
  if (::fcntl(fd, F_SETLK, &lk) == 0) return OpenStatus::kOk;
  int err = errno;
  ::close(fd);
  return (err == EACCES || err == EAGAIN) ? OpenStatus::kLocked : OpenStatus::kError;
}

OpenStatus OpenFd(const std::string& path, int flags, bool lock, std::unique_ptr<File>* file) {
  const bool update = (flags & O_ACCMODE) == O_RDWR;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StatusOf(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OpenStatus::kError;
  }
  if (lock) {
    OpenStatus s = LockOrClose(fd);
    if (s != OpenStatus::kOk) return s;
  }
  if (update) {
    *file = NewMappedFile(fd);
  } else {
    *file = std::make_unique<PosixFile>(fd);
  }
  return OpenStatus::kOk;
}

class PosixFileSystem final : public FileSystem {
 public:
  OpenStatus OpenExisting(const std::string& path, std::unique_ptr<File>* file) override {
    return OpenFd(path, O_RDWR, true, file);
  }
  OpenStatus CreateNew(const std::string& path, std::unique_ptr<File>* file) override {
    // O_EXCL: a file that appeared since we looked is never truncated.
    return OpenFd(path, O_RDWR | O_CREAT | O_EXCL, true, file);
  }
  OpenStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) override {
    return OpenFd(path, O_RDONLY, false, file);
  }
  OpenStatus OpenJournal(const std::string& path, std::unique_ptr<File>* file) override {
    // Mapped like the data file: a record is then a copy into the page cache,
    // with no system call, which is all the death of a process needs.
    return OpenFd(path, O_RDWR | O_CREAT, false, file);
  }
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
};

}  // namespace

FileSystem* FileSystem::Default() {
  static PosixFileSystem fs;
  return &fs;
}

}  // namespace tolvex
