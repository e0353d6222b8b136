// The narrow seam between the engine and the disk, and the engine's one
// extension point: an embedder may pass its own FileSystem to the Tolvex
// constructor to add encryption, keep files in memory or inject faults.
//
// Every byte the engine reads or writes goes through File, every data file it
// opens or creates goes through a Folder, and the folder itself comes from a
// FileSystem. Nothing else reaches the disk, so an implementation of these
// three classes decides all of it.
//
// Contract of every transfer: it either moves all n bytes and returns true,
// or returns false; a short read or write is a failure, never a partial
// success. A successful WriteAt has handed its bytes to the storage beneath
// (no buffering in the process), so they survive the death of the process.
// After a failed call the file may have changed in any way the failed call
// could have made (part of a write, part of a growth): Length then reports
// what the storage really holds, not what was asked for. Any false return
// fails the engine's operation with code 8 (1 while opening), and the engine
// rolls back what that operation wrote. The engine calls one object from one
// thread at a time.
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
// fresh View taken (which will then be empty). Offering a view is optional;
// a File without one never needs to know about it.
//
// `page` is the size of the pages the view is mapped in, where it is mapped
// in pages (a load from a page wholly past the file's end then faults, and
// *failed tells); 0 where it is not (plain memory), when the engine assumes
// pages of 4 KiB.
struct FileView {
  uint8_t* data = nullptr;
  int64_t length = 0;
  const std::atomic<bool>* failed = nullptr;
  int64_t page = 0;
};

// What the engine is about to do with a range of the view, which a File may
// prepare for (Advise). Hints only: no byte changes either way.
enum class Advice {
  kWillWrite,   // stores into most of its pages soon: make them writable at once
  kLargePages,  // reads at random all over it for long: map it in large pages
};

// One open file; offsets are absolute from the start of the file.
class TOLVEX_EXPORT File {
 public:
  virtual ~File() = default;
  // The default is no view: every transfer goes through the calls below.
  // A view is optional and only a speed-up; a file that offers none works.
  virtual FileView View() { return {}; }
  // Reads bytes [offset, offset + n); fails when any of them is missing.
  virtual bool ReadAt(int64_t offset, void* buf, size_t n) = 0;
  // Writes bytes [offset, offset + n), growing the file when they reach past
  // its end (a gap before offset reads as zeros).
  virtual bool WriteAt(int64_t offset, const void* buf, size_t n) = 0;
  // Cuts or extends the file to `length` bytes (an extension reads as zeros).
  virtual bool SetLength(int64_t length) = 0;
  // Forces written bytes to stable storage.
  virtual bool Sync() = 0;
  // A hint about the view's bytes [offset, offset + length) (see Advice);
  // the default ignores it.
  virtual void Advise(Advice /*advice*/, int64_t /*offset*/, int64_t /*length*/) {}
  // While on, WriteAt uses the system's write even where the file is mapped:
  // a sync then writes back only the blocks written, where a store through
  // the mapping can make it write the whole large page the store lies in.
  virtual void SetWriteThrough(bool /*on*/) {}
  // The file's length as the storage holds it now.
  virtual bool Length(int64_t* length) = 0;
};

enum class OpenStatus {
  kOk,
  kNotFound,  // no file of that name
  kExists,    // a create found the name taken
  kLocked,    // another open File (of this process or another) holds the lock
  kNotPlain,  // the name is a link, a folder, a device or a file of several links
  kError,     // any other failure (no permission, no space, ...)
};

// A folder, held from the moment it was opened: its names keep meaning the
// entries of that folder even when the process changes its working directory
// or the folder is renamed. Names are single components (no '/').
class TOLVEX_EXPORT Folder {
 public:
  virtual ~Folder() = default;

  // Opens the existing file `name` for reading and writing and takes an
  // exclusive lock on it without waiting: kLocked while any other open File
  // holds the lock, in this process or another. The lock lasts exactly as
  // long as the returned File. Never creates.
  virtual OpenStatus OpenLocked(const std::string& name, std::unique_ptr<File>* file) = 0;
  // Opens the existing file `name` for reading only and takes a shared lock
  // on it without waiting: any number of such Files hold it together, and
  // kLocked while a File of OpenLocked or CreateLocked holds it (which, in
  // turn, gets kLocked while any shared one does). The lock lasts as long as
  // the returned File. Never creates. The default refuses (kError): a read-
  // only open then fails with code 1.
  virtual OpenStatus OpenShared(const std::string& /*name*/, std::unique_ptr<File>* /*file*/) {
    return OpenStatus::kError;
  }
  // Creates the file `name` holding the n bytes of `initial`, locked as
  // above. The name shows the file only once those bytes are in it, so a
  // death part-way leaves either no file or the whole initial content; a name
  // that is taken (kExists) is never replaced.
  virtual OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                                  std::unique_ptr<File>* file) = 0;
  // Opens a companion file of a locked data file (its journal), for reading
  // and writing, without a lock of its own; with `create`, makes it when it
  // is missing. Only a regular file of one link is opened, never through a
  // symbolic link: anything else at the name is kNotPlain and is left as it
  // is.
  virtual OpenStatus OpenCompanion(const std::string& name, bool create,
                                   std::unique_ptr<File>* file) = 0;
  // Opens the companion file `name` for reading only, with the same care as
  // OpenCompanion (never through a link, only a regular file of one link;
  // anything else is kNotPlain), to look at what a dead process left. The
  // default has none to show (kNotFound).
  virtual OpenStatus OpenCompanionToRead(const std::string& /*name*/,
                                         std::unique_ptr<File>* /*file*/) {
    return OpenStatus::kNotFound;
  }
  // Whether some open File holds the lock of the data file `name` (of this
  // process or another), asked without taking it: an object has it open and
  // may have grown it ahead of its slots. The default cannot tell (false).
  virtual bool HeldOpen(const std::string& /*name*/) { return false; }
  // Removes `name` only when it is a regular file of one link; a link, or
  // anything else, is left alone. False when nothing was removed.
  virtual bool Remove(const std::string& name) = 0;
  // Makes the folder's names as they are now (files created, linked,
  // removed) permanent, so they survive a power cut. A folder whose names are
  // permanent at once (one in memory) has nothing to do.
  virtual bool Sync() { return true; }
  // While on, CreateLocked makes the new file's content permanent before its
  // name appears and the name permanent before it returns, so a power cut
  // leaves either no file or the whole initial content.
  virtual void SetDurable(bool /*on*/) {}
};

// Hands out folders, and files to read without a lock. The lock of
// Folder::OpenLocked and CreateLocked is what keeps other objects and
// processes off a data file in use: storage that cannot be locked must
// refuse a second open some other way (kLocked).
class TOLVEX_EXPORT FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the folder `path` names ("." for the working directory).
  virtual OpenStatus OpenFolder(const std::string& path, std::unique_ptr<Folder>* folder) = 0;
  // Opens an existing file read-only, without a lock.
  virtual OpenStatus OpenReadOnly(const std::string& path, std::unique_ptr<File>* file) = 0;
  // The bytes of memory the process may still take, as the system tells
  // (the sort sizes its work buffer by it); -1 where it cannot tell.
  virtual int64_t MemoryAvailable() { return -1; }

  // The operating system's files (POSIX): never destroyed, shared by all.
  static FileSystem* Default();
};

}  // namespace tolvex
