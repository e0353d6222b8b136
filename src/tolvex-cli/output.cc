// The output of a command: standard output, or the file -o names.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvex_cli {
namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit on a path's links

// The name at the end of the links that `path` names (itself when it is no
// link); a link to nothing leads to the name that will be made. False for
// a chain of links too long or that cannot be read.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string p = path;
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = p;
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    const std::string to(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
  }
  errno = ELOOP;
  return false;
}

mode_t Umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

Output::~Output() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool Output::Refuse(const std::string& why) {
  io_.err << "tolvex: " << path_ << ": " << why << "; nothing written\n";
  return false;
}

bool Output::Open(const std::string& input) {
  if (path_.empty() || path_ == "-") return true;
  struct stat out_st, in_st;
  if (!input.empty() && ::stat(path_.c_str(), &out_st) == 0 && ::stat(input.c_str(), &in_st) == 0 &&
      out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    io_.err << "tolvex: -o " << path_ << " is the file being read; nothing written\n";
    return false;
  }
  if (!FollowLinks(path_, &target_)) return Refuse(std::strerror(errno));
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Refuse("is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO takes the output as it comes, as after '>'.
    file_.open(target_, std::ios::binary | std::ios::out);
    if (!file_) return Refuse(std::string("cannot be written: ") + std::strerror(errno));
    return true;
  }
  std::string tmpl = target_ + ".tolvex-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Refuse(std::string("cannot be written: ") + std::strerror(errno));
  temp_ = tmpl;
  if (exists) {
    // The owner first: a change of owner clears the set-id bits the mode
    // then puts back. Only root may give a file away; a group the user is
    // in is still kept.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~Umask());
  }
  ::close(fd);
  file_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!file_) return Refuse("cannot be written");
  return true;
}

int Output::Finish(int write_errno) {
  if (!file_.is_open()) return FinishOut(io_, kExitOk, write_errno);
  errno = 0;
  file_.flush();
  int saved = write_errno != 0 ? write_errno : errno;
  bool ok = static_cast<bool>(file_);
  errno = 0;
  file_.close();
  if (ok && file_.fail()) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    io_.err << "tolvex: " << path_ << ": write failed: " << std::strerror(saved)
            << (temp_.empty() ? "" : "; it was left as it was") << "\n";
    return kExitFault;
  }
  if (temp_.empty()) return kExitOk;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    io_.err << "tolvex: " << path_ << ": cannot be replaced: " << std::strerror(errno) << "\n";
    return kExitFault;
  }
  temp_.clear();
  return kExitOk;
}

}  // namespace tolvex_cli
