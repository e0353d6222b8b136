// A File over a POSIX descriptor that serves reads and writes inside the
// file from a shared memory mapping, and everything else (growth, the first
// bytes past the end) with positioned system calls.
//
// Why: the engine touches one 5-byte entry at a time, and a system call per
// entry makes the kernel crossing, not the work, the cost. A store into a
// shared mapping lands in the page cache at once, exactly as a write() would:
// it survives the death of the process, and stores land in program order, so
// the write order the engine relies on is kept.
//
// What guards the mapping: every page of the file is allocated (fallocate)
// before it is mapped and growth goes through pwrite, so a full disk fails a
// write call instead of raising SIGBUS on a store; a page the device cannot
// supply or store (or a file cut short behind our back) is caught by a SIGBUS
// handler that marks the view failed, so the transfer reports an error and
// the process carries on. Where allocation is not supported, the file works
// through system calls alone.
#pragma once

#include <memory>

#include "file.h"

namespace tolvex {

// Takes ownership of `fd`, which must be open for reading and writing.
std::unique_ptr<File> NewMappedFile(int fd);

}  // namespace tolvex
