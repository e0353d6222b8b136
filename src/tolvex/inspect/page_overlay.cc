// The overlay's pages: copied in on the first write, read from the base
// (or as zeros past what the base still gives) otherwise.
#include "inspect/page_overlay.h"

#include <algorithm>
#include <cstring>

namespace tolvex {

// The base is moved only after its length is known, so a failure leaves it with the caller.
std::unique_ptr<PageOverlay> PageOverlay::Over(std::unique_ptr<File>* base) {
  int64_t length = 0;
  if (*base == nullptr || !(*base)->Length(&length)) return nullptr;
  return std::unique_ptr<PageOverlay>(new PageOverlay(std::move(*base), length));
}

bool PageOverlay::Fill(int64_t index, uint8_t* out) {
  const auto it = pages_.find(index);
  if (it != pages_.end()) {
    std::memcpy(out, it->second.data(), kPage);
    return true;
  }
  // Zeroing first covers whatever the base does not fill: with from_base_ at 5000, page 1 takes
  // 904 bytes from it and page 2 none.
  std::memset(out, 0, kPage);
  const int64_t start = index * kPage;
  const int64_t n = std::min(start + kPage, from_base_) - start;
  return n <= 0 || base_->ReadAt(start, out, static_cast<size_t>(n));
}

// An entry is added only after a successful fill, so a failed read leaves no blank page posing as
// data.
std::vector<uint8_t>* PageOverlay::Page(int64_t index) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return &it->second;
  std::vector<uint8_t> page(kPage);
  if (!Fill(index, page.data())) return nullptr;
  return &pages_.emplace(index, std::move(page)).first->second;
}

bool PageOverlay::ReadAt(int64_t offset, void* buf, size_t n) {
  if (offset < 0 || offset + static_cast<int64_t>(n) > length_) return false;
  auto* out = static_cast<uint8_t*>(buf);
  uint8_t page[kPage];
  for (int64_t at = offset, end = offset + static_cast<int64_t>(n); at < end;) {
    const int64_t index = at / kPage, in = at % kPage;
    const int64_t take = std::min(end - at, kPage - in);
    // Fill rather than Page, so reading never adds pages to memory.
    if (!Fill(index, page)) return false;
    std::memcpy(out + (at - offset), page + in, static_cast<size_t>(take));
    at += take;
  }
  return true;
}

bool PageOverlay::WriteAt(int64_t offset, const void* buf, size_t n) {
  if (frozen_ || offset < 0) return false;
  const auto* in = static_cast<const uint8_t*>(buf);
  for (int64_t at = offset, end = offset + static_cast<int64_t>(n); at < end;) {
    const int64_t index = at / kPage, within = at % kPage;
    const int64_t take = std::min(end - at, kPage - within);
    std::vector<uint8_t>* page = Page(index);
    if (page == nullptr) return false;
    std::memcpy(page->data() + within, in + (at - offset), static_cast<size_t>(take));
    at += take;
  }
  // Raised only once every page is written; from_base_ stays put, so a gap before the write reads
  // as zeros.
  length_ = std::max(length_, offset + static_cast<int64_t>(n));
  return true;
}

bool PageOverlay::SetLength(int64_t length) {
  if (frozen_ || length < 0) return false;
  if (length < length_) {
    // What lies past the new end reads as zeros should the file grow again.
    if (length % kPage != 0) {
      // Fetched before any state changes, so a failed read leaves the length as it was.
      std::vector<uint8_t>* page = Page(length / kPage);
      if (page == nullptr) return false;
      std::fill(page->begin() + length % kPage, page->end(), 0);
    }
    // Rounded up to keep the partial page: a cut to 5000 zeroes page 1 from byte 904 and drops
    // pages from 2 on.
    pages_.erase(pages_.lower_bound((length + kPage - 1) / kPage), pages_.end());
    // Only ever lowered, so growing again cannot bring back base bytes that were cut off.
    from_base_ = std::min(from_base_, length);
  }
  length_ = length;
  return true;
}

}  // namespace tolvex
