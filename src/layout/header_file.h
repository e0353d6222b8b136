// Reading a layout's header file: a regular file of at most 1 MiB, opened
// without blocking, so a FIFO, a device or a folder named as a header is
// refused at once with the reason instead of hanging or reading forever.
#pragma once

#include <cstddef>
#include <string>

namespace tolvex_cli {

inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

// The whole of `path` in `text`; false with the reason ("no such file",
// "is not a regular file", "is larger than 1 MiB", ...), without the path.
bool ReadHeaderFile(const std::string& path, std::string* text, std::string* error);

}  // namespace tolvex_cli
