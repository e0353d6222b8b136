// Every live record of a file in logical order, read as the tool's dump
// reads them: a window of slots at a time through the file's own reads. A
// read-only table reads its records this way into numpy, since the
// engine's read-only object takes two system calls a record; under the
// table's shared lock no writer can change the file meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvex_python {

enum class DumpRead { kDone, kNotAsOpened, kFailed };

// `count` records of `size` bytes into out; `step(done)` is called now and
// then, and false from it stops the reading (kFailed, empty error).
// kNotAsOpened when the file's header does not hold `count` records of
// that size (the caller reads through the engine instead).
DumpRead ReadAsDumped(const std::string& path, int32_t size, int64_t count, uint8_t* out,
                      const std::function<bool(int64_t done)>& step, std::string* error);

}  // namespace tolvex_python
