// FileSystem on POSIX descriptors. Data files, for update or shared by
// readers, are served from a memory mapping where possible (mapped_file.h),
// so a reader runs at a writer's pace; files opened without a lock (the
// tool's inspections) use positioned reads. Neither keeps a user-space buffer, so a write that
// returned has reached the operating system and survives the death of the
// process.
//
// A Folder is a directory descriptor: every name is opened, created and
// removed relative to it (openat, linkat, unlinkat), so a change of working
// directory never redirects them. The lock is an open-file-description lock
// (F_OFD_SETLK) over the whole file: it belongs to the one open File, so a
// second File of the same process is refused like another process, and
// closing some other descriptor of the file never drops it. A companion file
// is opened only where no other kind of file stands at its name, with
// O_NOFOLLOW, and used only when fstat shows a regular file of one link. A new data file is made
// unnamed (O_TMPFILE), filled, locked and only then linked under its name, which linkat never
// replaces; in durable use its content is synced before the link and the folder after it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/mapped_file.h"
#include "io/posix_io.h"
#include "io/system_memory.h"
#include "tolvex/file.h"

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

  bool SetLength(int64_t length) override {
    return WithinSizeLimit(length) && ::ftruncate(fd_, length) == 0;
  }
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
  if (err == ELOOP) return OpenStatus::kNotPlain;
  // No file can have such a name, so none is there.
  if (err == ENAMETOOLONG) return OpenStatus::kNotFound;
  return OpenStatus::kError;
}

int OpenRetrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An existing file that is to be a data file: opened without blocking (a
// FIFO would wait for a writer forever, a terminal would become ours), then
// kept only when fstat shows a regular file, on which O_NONBLOCK changes
// nothing.
int OpenExisting(int dir, const char* name, int flags) {
  return OpenRetrying(dir, name, flags | O_NONBLOCK | O_NOCTTY);
}

// Takes the whole-file lock of this open file description, without waiting:
// the write lock of an update, or the read lock readers share.
OpenStatus Lock(int fd, short type = F_WRLCK) {
  struct flock lk = {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end of the file, however long it grows
  lk.l_pid = 0;  // required by open-file-description locks
  if (::fcntl(fd, F_OFD_SETLK, &lk) == 0) return OpenStatus::kOk;
  return (errno == EACCES || errno == EAGAIN) ? OpenStatus::kLocked : OpenStatus::kError;
}

// Wraps `fd` (open for update, locked or a companion) in a File; on any
// status but kOk, or when memory cannot be had (std::bad_alloc), the
// descriptor is closed.
OpenStatus Adopt(OwnedFd fd, OpenStatus s, std::unique_ptr<File>* file) {
  if (s != OpenStatus::kOk) return s;
  *file = NewMappedFile(fd.release(), true);
  return OpenStatus::kOk;
}

OpenStatus Regular(int fd, bool single_link) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return OpenStatus::kError;
  if (!S_ISREG(st.st_mode) || (single_link && st.st_nlink != 1)) return OpenStatus::kNotPlain;
  return OpenStatus::kOk;
}

bool WriteWhole(int fd, const void* initial, size_t n) {
  return n == 0 || PwriteAll(fd, 0, initial, n);
}

class PosixFolder final : public Folder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  ~PosixFolder() override { ::close(fd_); }

  OpenStatus OpenLocked(const std::string& name, std::unique_ptr<File>* file) override {
    OwnedFd fd(OpenExisting(fd_, name.c_str(), O_RDWR));
    if (fd.get() < 0) return StatusOf(errno);
    OpenStatus s = Regular(fd.get(), false);
    if (s == OpenStatus::kOk) s = Lock(fd.get());
    return Adopt(std::move(fd), s, file);
  }

  // Mapped PROT_READ: the shared lock keeps writers off, and the fault
  // guard covers a file cut underneath as it does for a writer's.
  OpenStatus OpenShared(const std::string& name, std::unique_ptr<File>* file) override {
    OwnedFd fd(OpenExisting(fd_, name.c_str(), O_RDONLY));
    if (fd.get() < 0) return StatusOf(errno);
    OpenStatus s = Regular(fd.get(), false);
    if (s == OpenStatus::kOk) s = Lock(fd.get(), F_RDLCK);
    if (s != OpenStatus::kOk) return s;
    *file = NewMappedFile(fd.release(), false);
    return OpenStatus::kOk;
  }

  OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                          std::unique_ptr<File>* file) override {
    OwnedFd fd(OpenRetrying(fd_, ".", O_TMPFILE | O_RDWR));
    if (fd.get() >= 0) {
      OpenStatus s = WriteWhole(fd.get(), initial, n) ? Lock(fd.get()) : OpenStatus::kError;
      if (s == OpenStatus::kOk && durable_ && ::fdatasync(fd.get()) != 0) s = OpenStatus::kError;
      if (s == OpenStatus::kOk) s = LinkUnnamed(fd.get(), name);
      if (s == OpenStatus::kOk && durable_ && ::fsync(fd_) != 0) s = OpenStatus::kError;
      if (s != OpenStatus::kNotFound) return Adopt(std::move(fd), s, file);
      // No /proc to link through: the named way below (fd closes).
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return StatusOf(errno);
    }
    return CreateThroughTemporary(name, initial, n, file);
  }

  OpenStatus OpenCompanion(const std::string& name, bool create,
                           std::unique_ptr<File>* file) override {
    OpenStatus s = OpenStatus::kOk;
    OwnedFd fd = OpenPlain(name, O_RDWR | (create ? O_CREAT : 0), &s);
    return Adopt(std::move(fd), s, file);
  }

  // Read through positioned reads, as a read-only data file is.
  OpenStatus OpenCompanionToRead(const std::string& name, std::unique_ptr<File>* file) override {
    OpenStatus s = OpenStatus::kOk;
    OwnedFd fd = OpenPlain(name, O_RDONLY, &s);
    if (s != OpenStatus::kOk) return s;
    *file = std::make_unique<PosixFile>(fd.get());
    fd.release();
    return OpenStatus::kOk;
  }

  // F_OFD_GETLK takes no lock: it tells whether the write lock could be had.
  bool HeldOpen(const std::string& name) override {
    OwnedFd fd(OpenExisting(fd_, name.c_str(), O_RDONLY));
    if (fd.get() < 0) return false;
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    lk.l_pid = 0;  // required by open-file-description locks
    return ::fcntl(fd.get(), F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
  }

  bool Remove(const std::string& name) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
  }

  // The directory's own fsync makes its entries permanent.
  bool Sync() override { return ::fsync(fd_) == 0; }

  void SetDurable(bool on) override { durable_ = on; }

 private:
  // Opens the companion file `name` with `flags`: anything there but a
  // regular file (a folder, a FIFO, a socket, a device) is not ours and is
  // never opened, so opening has no effect on it; one put there meanwhile is
  // told by the check after the open.
  // *status is kOk when the descriptor returned is open, and it is closed
  // otherwise.
  OwnedFd OpenPlain(const std::string& name, int flags, OpenStatus* status) {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      *status = OpenStatus::kNotPlain;
      return OwnedFd(-1);
    }
    OwnedFd fd(OpenRetrying(fd_, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
      *status = errno == EISDIR || errno == ENXIO ? OpenStatus::kNotPlain : StatusOf(errno);
      return fd;
    }
    *status = Regular(fd.get(), true);
    if (*status != OpenStatus::kOk) return OwnedFd(-1);  // fd closes
    return fd;
  }

  // Gives the unnamed file `fd` its name; kExists when the name is taken.
  OpenStatus LinkUnnamed(int fd, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return OpenStatus::kOk;
    }
    return StatusOf(errno);
  }

  // Where unnamed files are not supported: a temporary name, filled and
  // locked, then linked under the real name (never replacing it) and the
  // temporary name removed.
  OpenStatus CreateThroughTemporary(const std::string& name, const void* initial, size_t n,
                                    std::unique_ptr<File>* file) {
    std::string temp;
    int opened = -1;
    for (int attempt = 0; opened < 0 && attempt < 100; ++attempt) {
      temp = "." + name + ".new" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      opened = OpenRetrying(fd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL);
      if (opened < 0 && errno != EEXIST) return StatusOf(errno);
    }
    if (opened < 0) return OpenStatus::kError;
    OwnedFd fd(opened);  // no allocation from here until Adopt
    OpenStatus s = WriteWhole(fd.get(), initial, n) ? Lock(fd.get()) : OpenStatus::kError;
    if (s == OpenStatus::kOk && durable_ && ::fdatasync(fd.get()) != 0) s = OpenStatus::kError;
    if (s == OpenStatus::kOk && ::linkat(fd_, temp.c_str(), fd_, name.c_str(), 0) != 0) {
      s = StatusOf(errno);
    }
    ::unlinkat(fd_, temp.c_str(), 0);
    if (s == OpenStatus::kOk && durable_ && ::fsync(fd_) != 0) s = OpenStatus::kError;
    return Adopt(std::move(fd), s, file);
  }

  int fd_;
  bool durable_ = false;
};

class PosixFileSystem final : public FileSystem {
 public:
  OpenStatus OpenFolder(const std::string& path, std::unique_ptr<Folder>* folder) override {
    OwnedFd fd(OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) return StatusOf(errno);
    *folder = std::make_unique<PosixFolder>(fd.get());
    fd.release();
    return OpenStatus::kOk;
  }

  OpenStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) override {
    OwnedFd fd(OpenExisting(AT_FDCWD, path.c_str(), O_RDONLY));
    if (fd.get() < 0) return StatusOf(errno);
    if (Regular(fd.get(), false) != OpenStatus::kOk) return OpenStatus::kError;
    *file = std::make_unique<PosixFile>(fd.get());
    fd.release();
    return OpenStatus::kOk;
  }

  int64_t MemoryAvailable() override { return SystemMemoryAvailable(); }
};

}  // namespace

FileSystem* FileSystem::Default() {
  static PosixFileSystem fs;
  return &fs;
}

}  // namespace tolvex
