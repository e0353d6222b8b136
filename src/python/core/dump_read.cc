/*
 * Checks the file's header against the size and count the caller expects, then packs the records
 * one after another into the caller's buffer; a mismatch returns before `out` is written.
 */
#include "dump_read.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "commands.h"
#include "inspect/entry_reader.h"
#include "records.h"

namespace tolvex_python {

DumpRead ReadAsDumped(const std::string& path, int32_t size, int64_t count, uint8_t* out,
                      const std::function<bool(int64_t done)>& step, std::string* error) {
  std::istringstream in;
  std::ostringstream notes;
  std::unique_ptr<tolvex::File> file;
  Header h{};
  if (tolvex_cli::OpenForReading(path, {in, notes, notes}, &file) != tolvex_cli::kExitOk ||
      !tolvex::ReadFileHeader(*file, &h) || h.SizeReg != size || h.NRegistros != count) {
    return DumpRead::kNotAsOpened;
  }
  int64_t done = 0;
  bool stopped = false;
  const bool ok = tolvex_cli::ReadSound(
      *file, h, false,
      [&](const tolvex_cli::Mark&, const uint8_t* rec) {
        // `done` is 64-bit, so the offset is too: with 100-byte records, record 50,000,000 starts
        // at byte 5,000,000,000.
        std::memcpy(out + done * size, rec, static_cast<size_t>(size));
        stopped = !step(++done);
        return !stopped;
      },
      error);
  // A stop asked for by `step` adds no text here.
  if (ok && !stopped && done != count) *error = "the file ended before its records";
  return ok && !stopped && done == count ? DumpRead::kDone : DumpRead::kFailed;
}

}  // namespace tolvex_python
