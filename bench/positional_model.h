// The order a run of positional insertions or deletions leaves, computed
// without replaying them (a replay on an array moves every element behind
// each change: minutes for 100,000 insertions into 1,000,000), so that a
// benchmark can check every store's result against it.
#pragma once

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bench {

// Places 0 to size - 1, each full or empty, all full at first: the k-th full
// place (from 0) in O(log size), through a Fenwick tree of the counts.
class FullPlaces {
 public:
  explicit FullPlaces(size_t size) : tree_(size + 1, 0) {
    for (size_t i = 1; i <= size; ++i) {
      tree_[i] += 1;
      const size_t up = i + (i & (~i + 1));
      if (up <= size) tree_[up] += tree_[i];
    }
  }
  // Takes the k-th full place, which becomes empty, and returns it.
  size_t Take(int64_t k) {
    const size_t size = tree_.size() - 1;
    size_t at = 0;
    for (size_t step = std::bit_floor(size); step > 0; step >>= 1) {
      if (at + step <= size && tree_[at + step] <= k) {
        at += step;
        k -= tree_[at];
      }
    }
    if (at >= size) throw std::logic_error("no such place");
    for (size_t i = at + 1; i <= size; i += i & (~i + 1)) --tree_[i];
    return at;
  }

 private:
  std::vector<int64_t> tree_;  // 1-based
};

// After inserting record j at positions[j] (counted in the list as it is
// then, j = 0, 1, ...) into a list of n: what each position holds, k >= 0
// for the list's record k, -1 - j for inserted record j. Backwards, the
// last insertion keeps its position and each earlier one takes the place
// its position names among those the later ones left.
inline std::vector<int64_t> AfterInsertions(int64_t n, const std::vector<int32_t>& positions) {
  const auto total = static_cast<size_t>(n) + positions.size();
  std::vector<int64_t> order(total, 0);
  std::vector<bool> inserted(total, false);
  FullPlaces free(total);
  for (size_t j = positions.size(); j-- > 0;) {
    const size_t at = free.Take(positions[j]);
    order[at] = -1 - static_cast<int64_t>(j);
    inserted[at] = true;
  }
  int64_t next = 0;
  for (size_t i = 0; i < total; ++i) {
    if (!inserted[i]) order[i] = next++;
  }
  return order;
}

// After deleting the record at positions[j] (counted in the list as it is
// then) from a list of n: the list's records left, in order.
inline std::vector<int64_t> AfterDeletions(int64_t n, const std::vector<int32_t>& positions) {
  std::vector<bool> gone(static_cast<size_t>(n), false);
  FullPlaces live(static_cast<size_t>(n));
  for (int32_t p : positions) gone[live.Take(p)] = true;
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(n) - positions.size());
  for (int64_t k = 0; k < n; ++k) {
    if (!gone[static_cast<size_t>(k)]) order.push_back(k);
  }
  return order;
}

}  // namespace bench
