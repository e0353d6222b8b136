// A File over a POSIX descriptor that serves reads and writes inside the
// file from a shared memory mapping (reads only, for a reader's file), and
// everything else (growth, the first bytes past the end, and every write
// while it is written through) with positioned system calls.
//
// Why: the engine touches one 5-byte entry at a time, and a system call per
// entry makes the kernel crossing, not the work, the cost. A store into a
// shared mapping lands in the page cache at once, exactly as a write() would:
// it survives the death of the process, and stores land in program order, so
// the write order the engine relies on is kept.
//
// What guards the mapping: growth goes through pwrite, or through ftruncate
// followed by zeros written over just the added range, so a full disk fails
// a call instead of raising SIGBUS on a store into new space.
// Nothing is allocated at open: a sparse file keeps its holes. A file that
// fits comfortably in memory is read ahead at open. A page the
// device cannot supply or store (a hole on a full disk, a bad sector, a file
// cut short behind our back) is caught by a SIGBUS handler that marks the
// view failed, so the transfer reports an error and the process carries on;
// from then on the file works through system calls. The length is asked of
// the kernel at every Length call: another process may cut the file.
#pragma once

#include <memory>

#include "tolvex/file.h"

namespace tolvex {

// Takes ownership of `fd`, open for reading and writing (`writable`) or for
// reading only, when the mapping is PROT_READ and every write or growth
// fails with EBADF; when memory cannot be had, closes it and throws
// std::bad_alloc.
std::unique_ptr<File> NewMappedFile(int fd, bool writable);

}  // namespace tolvex
