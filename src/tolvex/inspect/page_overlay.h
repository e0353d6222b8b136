// A File over another, read-only one, that takes writes and changes of
// length in memory, page by page, and never passes them on: what the
// read-only view replays the redo log onto (journal_view.h). Freeze makes
// it read-only in turn.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tolvex/file.h"

namespace tolvex {

class PageOverlay final : public File {
 public:
  static constexpr int64_t kPage = 4096;

  // An overlay that takes `*base` over; null, *base left, when its length
  // cannot be had.
  static std::unique_ptr<PageOverlay> Over(std::unique_ptr<File>* base);
  // Gives the base back, the overlay's pages dropped.
  std::unique_ptr<File> Release() { return std::move(base_); }

  bool ReadAt(int64_t offset, void* buf, size_t n) override;
  bool WriteAt(int64_t offset, const void* buf, size_t n) override;
  bool SetLength(int64_t length) override;
  bool Sync() override { return true; }
  bool Length(int64_t* length) override {
    *length = length_;
    return true;
  }
  void Freeze() { frozen_ = true; }

 private:
  PageOverlay(std::unique_ptr<File> base, int64_t length)
      : base_(std::move(base)), length_(length), from_base_(length) {}
  // The page at `index`, copied in from the base where it is not yet.
  std::vector<uint8_t>* Page(int64_t index);
  // The bytes of page `index` as they stand, into `out` (kPage bytes).
  bool Fill(int64_t index, uint8_t* out);

  std::unique_ptr<File> base_;
  int64_t length_;
  int64_t from_base_;  // below it, a page not in memory is the base's; above, zeros
  bool frozen_ = false;
  std::map<int64_t, std::vector<uint8_t>> pages_;
};

}  // namespace tolvex
