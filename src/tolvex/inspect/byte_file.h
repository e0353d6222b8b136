// A data file's bytes in memory, to read as a File: what the check and the
// fuzz targets inspect a file image through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tolvex/file.h"

namespace tolvex {

// A read-only File over bytes the caller keeps alive; writes fail.
class ByteFile final : public File {
 public:
  explicit ByteFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ReadAt(int64_t offset, void* buf, size_t n) override;
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool SetLength(int64_t) override { return false; }
  bool Sync() override { return true; }
  bool Length(int64_t* length) override;

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace tolvex
