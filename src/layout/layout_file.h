// Layout files on disk: the one way a header file is read, and the name a
// data file's saved layout goes by.
//
// A layout file is named by a user, a table's options or an #include, so it
// may be anything: a FIFO that never delivers, a device that never ends
// (/dev/zero), a huge file. Only a regular file of at most kMostLayoutBytes
// is read, opened without blocking, so a wrong name is an error at once.
#pragma once

#include <cstdint>
#include <string>

namespace tolvex_cli {

// Far more than any record declaration needs, little enough to read whole.
constexpr int64_t kMostLayoutBytes = int64_t{1} << 20;

// Reads the header file `path` whole into `text`. False with a reason that
// names the file ("x.h: no such header file", "... is a FIFO, not a regular
// file", "... is more than 1048576 bytes ..."); errno is then ENOENT when
// no file has that name.
bool ReadLayoutFile(const std::string& path, std::string* text, std::string* error);

// What stands at `path` when it is no regular file ("a FIFO", "a folder",
// "a device", "a socket"); empty when it is one, or nothing is there.
std::string OddFileKind(const std::string& path);

// Where the layout of the data file `file` is saved: FILE-layout.h beside it.
std::string SavedLayoutName(const std::string& file);
// Whether a saved layout stands there (a regular file; anything else is not
// one, and reading it is refused with the reason).
bool SavedLayoutThere(const std::string& file);

}  // namespace tolvex_cli
