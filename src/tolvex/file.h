// The narrow seam between the engine and the disk, and the engine's one
// extension point: an embedder may pass its own FileSystem to the Tolvex
// constructor to add encryption, keep files in memory or inject faults.
//
// Every byte the engine reads or writes goes through File, and every file it
// opens, creates or removes goes through FileSystem, so tests can count
// transfers and make any one of them fail, and the access beneath can be
// changed without touching the algorithms above.
//
// Contract: a transfer either moves all n bytes and returns true, or returns
// false; a short read or write is a failure, never a partial success. A
// successful WriteAt has handed its bytes to the operating system (no
// user-space buffering), so they survive the death of the process. Any false
// return fails the engine's operation with code 8 (1 while opening), and the
// engine rolls back what that operation wrote. The engine calls one object
// from one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Marks the calls a shared build of the library exports; the rest is hidden.
#ifndef TOLVEX_EXPORT
#define TOLVEX_EXPORT __attribute__((visibility("default")))
#endif

namespace tolvex {

// The file's bytes [0, length) in memory, where the file offers that: reading
// and writing through `data` has the same effect as ReadAt and WriteAt. The
// view stays valid until the next WriteAt past `length`, SetLength or View
// call. Once *failed is true, bytes moved through the view since the last
// check are not trustworthy: the access must be reported as failed, and a
// fresh View taken (which will then be empty).
struct FileView {
  uint8_t* data = nullptr;
  int64_t length = 0;
  const std::atomic<bool>* failed = nullptr;
};

// One open file; offsets are absolute from the start of the file.
class TOLVEX_EXPORT File {
 public:
  virtual ~File() = default;
  // The default is no view: every transfer goes through the calls below.
  // A view is optional and only a speed-up; a file that offers none works.
  virtual FileView View() { return {}; }
  // Reads n bytes at offset into buf; false when any of them is missing.
  virtual bool ReadAt(int64_t offset, void* buf, size_t n) = 0;
  // Writes n bytes at offset, growing the file when it ends before them.
  virtual bool WriteAt(int64_t offset, const void* buf, size_t n) = 0;
  // Cuts or grows (with zero bytes) the file to exactly `length` bytes.
  virtual bool SetLength(int64_t length) = 0;
  // Forces written bytes to stable storage.
  virtual bool Sync() = 0;
  // Stores the file's current length in *length.
  virtual bool Length(int64_t* length) = 0;
};

enum class OpenStatus {
  kOk,
  kNotFound,  // no file of that name
  kExists,    // CreateNew: the name is taken
  kLocked,    // another process holds the file's lock
  kError,     // any other failure
};

// Opens, creates and removes files by name. The lock of OpenExisting and
// CreateNew is what keeps other processes off a data file in use: storage
// that cannot be locked must refuse a second open some other way (kLocked).
class TOLVEX_EXPORT FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading and writing and takes a non-blocking
  // exclusive lock on it, held until the File is destroyed. Never creates.
  // kNotFound only when no file has that name: the engine then creates one,
  // so any other failure must be reported as another status.
  virtual OpenStatus OpenExisting(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Creates a new empty file (failing if one exists) and locks it likewise.
  virtual OpenStatus CreateNew(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens an existing file read-only, without a lock (the engine itself never
  // calls it; the tool reads files through it).
  virtual OpenStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens a file for reading and writing, creating it when missing, with no
  // lock of its own (a data file's journal, which that file's lock covers).
  virtual OpenStatus OpenJournal(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Removes the named file; false when it could not (a missing file included).
  virtual bool Remove(const std::string& path) = 0;

  // The operating system's files (POSIX): never destroyed, shared by all.
  static FileSystem* Default();
};

}  // namespace tolvex
